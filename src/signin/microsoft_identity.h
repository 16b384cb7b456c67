#pragma once
// The Microsoft identity platform's errors and ID claims: how a token
// endpoint error is classed, the Portuguese texts for an authorization error
// on the redirect, and the account's address and name from the ID token.
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelo::signin {

enum class AadErrorClass { Reconnect, AdminConsent, Other };

// `description` is empty when the answer had none.
AadErrorClass classify_aad_error(std::string_view error, std::string_view description);

// The text for a redirect that came back with "error".
std::string aad_error_message(std::string_view error, std::string_view description);

struct IdentityClaims {
    std::string email;
    std::string display_name;  // empty when absent
};

// The trimmed "email", else the trimmed "preferred_username", whichever holds
// an "@"; "name" unchanged as the display name.
Result<IdentityClaims> read_microsoft_id_claims(std::string_view id_token);

}  // namespace kelo::signin
