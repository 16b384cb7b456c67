#pragma once
// Small pieces that every browser sign-in shares: random URL-safe tokens (the
// PKCE verifier, the state value, session ids), the S256 code challenge,
// query values of an authorization address, and opening that address in the
// user's browser.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/opener.h"

namespace kelo::signin {

// `bytes` random bytes from the system source as unpadded base64url
// (24 bytes: 32 characters; 48 bytes: 64).
std::string random_url_token(std::size_t bytes);

// The SHA-256 digest of `verifier` as unpadded base64url (43 characters).
std::string pkce_challenge_s256(std::string_view verifier);

// `url`, "?", then "key=value" joined by "&": keys as they are, every value
// byte outside A-Z a-z 0-9 - . _ ~ as %XX (a blank is %20).
std::string url_with_query(std::string_view url, const std::vector<std::pair<std::string, std::string>>& pairs);

// Opens `url` in the default browser; the failure is "Não consegui abrir o
// navegador ({})." with the opener's text.
Result<void> open_in_browser(platform::Opener& opener, const std::string& url);

}  // namespace kelo::signin
