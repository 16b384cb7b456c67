#pragma once
// A Google account's cached access token and the refresh that hands it out
// while it has more than a minute to live and otherwise asks Google's token
// endpoint for a new one. A Google refresh never changes the stored
// authorization: the refresh token travels in the credential.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "signin/google_client.h"
#include "signin/refresh_error.h"
#include "signin/token_response.h"

namespace kelo::signin {

// The refresh's message when Google refused the refresh token itself.
inline constexpr std::string_view kGoogleAuthorizationRevoked =
    "A autorização do Google expirou ou foi revogada. Edite a conta e clique em “Reconectar com Google”.";

// One per account; its lock is held across the token request (bounded by
// the client's 30-second limit), so concurrent users of one account wait for
// one refresh and then find the fresh token.
struct GoogleTokenState {
    GoogleTokenState() = default;
    explicit GoogleTokenState(std::optional<CachedAccessToken> first) : cached(std::move(first)) {}
    std::mutex mu;
    std::optional<CachedAccessToken> cached;
};

struct GoogleCredential {
    std::string user;  // the XOAUTH2 user: the account's user name
    std::string refresh_token;
    std::shared_ptr<GoogleTokenState> state;
    SharedGoogleClient client;
};

// The access token; `force` skips the cached one. Failures: no answer
// (Network), a refused refresh token (Revoked, kGoogleAuthorizationRevoked),
// another refusal (Rejected), an answer without an access token (Other);
// each leaves the cache as it was.
std::expected<std::string, RefreshError> refresh_google_token(const GoogleCredential& credential, bool force);

}  // namespace kelo::signin
