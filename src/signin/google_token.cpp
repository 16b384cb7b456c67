/*
 * Hands out a Google access token, from the account's cache or through a refresh request, and
 * sorts refusals into kinds the caller can act on. The credential's state must not be null, nor
 * its client when a request is needed.
 */
#include "signin/google_token.h"

#include <fmt/format.h>

namespace kelo::signin {

std::expected<std::string, RefreshError> refresh_google_token(const GoogleCredential& credential, bool force) {
    using Kind = RefreshError::Kind;
    auto failure = [](Kind kind, std::string text) { return std::unexpected(RefreshError{kind, std::move(text)}); };
    GoogleTokenState& s = *credential.state;
    std::lock_guard lk(s.mu);
    // Checked under the lock, so a caller that waited sees the token just fetched; with force,
    // each caller sends its own request.
    if (!force && reusable(s.cached)) return s.cached->access_token;
    auto answer = google_token_request(*credential.client,
                                       {{"grant_type", "refresh_token"}, {"refresh_token", credential.refresh_token}});
    if (!answer) {
        const std::string& e = answer.error();
        if (e == "invalid_grant" || e == "unauthorized_client")
            return failure(Kind::Revoked, std::string(kGoogleAuthorizationRevoked));
        if (e.starts_with("Não consegui")) return failure(Kind::Network, e);
        return failure(Kind::Rejected, fmt::format("O Google recusou renovar o acesso ({}).", e));
    }
    if (!answer->access_token || answer->access_token->empty())
        return failure(Kind::Other, "O Google não devolveu o acesso.");
    // The cache takes its copy before the return moves the string away.
    s.cached = CachedAccessToken{*answer->access_token, token_expiry(answer->expires_in)};
    return std::move(*answer->access_token);
}

}  // namespace kelo::signin
