/*
 * Builds the Microsoft sign-in configuration and authorization address, and sends the token
 * requests. The configuration is made once from the endpoints and then only read. Token failures
 * come back classed, so callers can tell a needed reconnection or administrator approval from a
 * network failure or another refusal.
 */
#include "signin/microsoft_config.h"

#include <fmt/format.h>

#include "signin/microsoft_identity.h"
#include "signin/signin_helpers.h"
#include "text/unicode_space.h"

#ifndef KELO_MICROSOFT_CLIENT_ID
// Without a build value the ID is empty, and build_microsoft_oauth_config then returns null.
#define KELO_MICROSOFT_CLIENT_ID ""
#endif

namespace kelo::signin {

MicrosoftEndpoints default_microsoft_endpoints() {
    return {KELO_MICROSOFT_CLIENT_ID, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
            "https://login.microsoftonline.com/common/oauth2/v2.0/token"};
}

std::shared_ptr<const MicrosoftOAuthConfig> build_microsoft_oauth_config(const MicrosoftEndpoints& endpoints) {
    // An ID made only of spaces counts as unset too.
    if (text::trim_unicode_space(endpoints.client_id).empty()) return nullptr;
    net::HttpClientOptions opts;
    opts.default_total_timeout = kOAuthHttpLimit;
    return std::make_shared<const MicrosoftOAuthConfig>(
        MicrosoftOAuthConfig{endpoints.client_id, endpoints.authorize_url, endpoints.token_url, net::HttpClient(opts)});
}

std::string microsoft_authorize_url(const MicrosoftOAuthConfig& config, std::string_view redirect_uri,
                                    std::string_view code_challenge, std::string_view state,
                                    const std::optional<std::string>& login_hint) {
    // "query" puts the code in the redirect's query string, where a local listener can read it;
    // browsers do not send a fragment to the server. "offline_access" within the scope is what
    // asks for a refresh token.
    std::vector<std::pair<std::string, std::string>> q = {
        {"client_id", config.client_id},
        {"redirect_uri", std::string(redirect_uri)},
        {"response_type", "code"},
        {"response_mode", "query"},
        {"scope", std::string(kMicrosoftSignInScope)},
        {"code_challenge", std::string(code_challenge)},
        {"code_challenge_method", "S256"},
        {"state", std::string(state)},
        {"prompt", "select_account"},
    };
    if (login_hint) {
        std::string_view hint = text::trim_unicode_space(*login_hint);
        if (!hint.empty()) q.emplace_back("login_hint", std::string(hint));
    }
    return url_with_query(config.authorize_url, q);
}

std::expected<TokenResponse, MicrosoftTokenError> microsoft_token_request(text::FormPairs form,
                                                                          const MicrosoftOAuthConfig& config) {
    using Kind = MicrosoftTokenError::Kind;
    form.emplace_back("client_id", config.client_id);
    auto res = post_token_form(config.http, config.token_url, form);
    if (!res)
        return std::unexpected(
            MicrosoftTokenError{Kind::Network, fmt::format("Não consegui falar com a Microsoft ({}).", res.error())});
    auto body = read_token_response(res->body);
    // The body is examined before the status because it says more: a 400 with "invalid_grant" can
    // become Reconnect, while a 400 without an error code becomes Rejected with the status text.
    if (body.error) {
        switch (classify_aad_error(*body.error, body.error_description.value_or(""))) {
            case AadErrorClass::Reconnect: return std::unexpected(MicrosoftTokenError{Kind::Reconnect, {}});
            case AadErrorClass::AdminConsent: return std::unexpected(MicrosoftTokenError{Kind::AdminConsent, {}});
            case AadErrorClass::Other: return std::unexpected(MicrosoftTokenError{Kind::Rejected, *body.error});
        }
    }
    if (!net::is_success(res->status))
        return std::unexpected(MicrosoftTokenError{Kind::Rejected, http_status_text(res->status)});
    return body;
}

}  // namespace kelo::signin
