#pragma once
// The program's registration with the Microsoft identity platform (client
// ID, authorization and token endpoints of the multi-tenant authority, the
// HTTP client with its 30-second limit), the authorization address of a
// sign-in, and the one call through which the code exchange and the token
// refresh reach the token endpoint (a public client: no secret is sent).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_client.h"
#include "signin/token_response.h"
#include "text/percent.h"

namespace kelo::signin {

// Where the sign-in goes. The built-in values are build settings; tests
// point them at loopback fakes.
struct MicrosoftEndpoints {
    std::string client_id;
    std::string authorize_url;
    std::string token_url;
};

// The built-in endpoints: the client ID is the build's KELO_MICROSOFT_CLIENT_ID
// (empty when the build has none).
MicrosoftEndpoints default_microsoft_endpoints();

struct MicrosoftOAuthConfig {
    std::string client_id;
    std::string authorize_url;
    std::string token_url;
    net::HttpClient http;
};

inline constexpr std::chrono::seconds kOAuthHttpLimit{30};

// Nothing when no client ID is set: Microsoft sign-in is then unavailable.
std::shared_ptr<const MicrosoftOAuthConfig> build_microsoft_oauth_config(const MicrosoftEndpoints& endpoints);

inline constexpr std::string_view kMicrosoftUnavailable = "O login com Microsoft não está disponível neste computador.";

// The scopes: of the authorization request (160 characters), of the IMAP
// token (63) and of the Graph send token (90).
inline constexpr std::string_view kMicrosoftSignInScope =
    "openid email profile offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
    "https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read";
inline constexpr std::string_view kMicrosoftImapScope =
    "https://outlook.office.com/IMAP.AccessAsUser.All offline_access";
inline constexpr std::string_view kMicrosoftGraphScope =
    "https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read offline_access";

std::string microsoft_authorize_url(const MicrosoftOAuthConfig& config, std::string_view redirect_uri,
                                    std::string_view code_challenge, std::string_view state,
                                    const std::optional<std::string>& login_hint);

struct MicrosoftTokenError {
    enum class Kind { Reconnect, AdminConsent, Network, Rejected };
    Kind kind = Kind::Rejected;
    std::string text;  // Network: the whole message; Rejected: the code or "HTTP {status}"
};

// Posts `form` with client_id appended. An "error" in the body is classed
// whatever the status; a status outside 200-299 without one is Rejected.
std::expected<TokenResponse, MicrosoftTokenError> microsoft_token_request(text::FormPairs form,
                                                                          const MicrosoftOAuthConfig& config);

}  // namespace kelo::signin
