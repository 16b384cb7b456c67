#pragma once
// The Google OAuth client that Google sign-ins and token refreshes use: the
// user's own (its ID in the settings file "google.json", its secret in the
// credential store) or the one built into the program (empty unless the
// build injects one from its environment), and the one token request both
// the code exchange and the refresh send. The secret never reaches a log
// line, an error text or the front end.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "model/signin_results.h"
#include "net/http_client.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "signin/token_response.h"
#include "text/percent.h"

namespace kelo::signin {

// The addresses of Google's endpoints and the built-in client; the defaults
// are the program's, tests point them at loopback fakes.
struct GoogleEndpoints {
    std::string authorization_url;
    std::string token_url;
    std::string builtin_client_id;
    std::string builtin_client_secret;
};

GoogleEndpoints default_google_endpoints();

struct GoogleOAuthClient {
    std::string client_id;
    std::string authorization_url;
    std::string token_url;
    std::optional<std::string> client_secret;
    net::HttpClient http;  // 30-second limit per request
};

using SharedGoogleClient = std::shared_ptr<const GoogleOAuthClient>;

inline constexpr std::string_view kGoogleSettingsStore = "google.json";
inline constexpr std::string_view kGoogleClientIdKey = "oauth_client_id";
inline constexpr std::string_view kGoogleSecretService = "kelo-client-google-oauth";
inline constexpr std::string_view kGoogleSecretEntry = "client_secret";
// The domain every Google OAuth client ID ends with.
inline constexpr std::string_view kGoogleClientIdSuffix = ".apps.googleusercontent.com";

SharedGoogleClient build_google_oauth_client(std::string client_id, std::optional<std::string> secret,
                                             const GoogleEndpoints& endpoints);

// The built-in client, or none when the build has no client ID.
SharedGoogleClient builtin_google_client(const GoogleEndpoints& endpoints);

struct LoadedGoogleClient {
    SharedGoogleClient client;  // none: Google sign-in is unavailable
    model::GoogleClientInfo info;
};

// The user's client when its ID and secret are stored, else the built-in
// one, else none; every failure on the way falls back silently.
LoadedGoogleClient load_google_oauth_client(platform::CredentialStore& credentials, platform::SettingsStores& stores,
                                            const GoogleEndpoints& endpoints);

// Checks and stores the user's client: the secret first, then the ID. When
// the ID cannot be written, the secret stored before is put back.
Result<void> save_google_oauth_client(platform::CredentialStore& credentials, platform::SettingsStores& stores,
                                      std::string_view client_id, std::string_view client_secret);

// Removes the user's client (a failure to delete the secret is ignored).
Result<void> clear_google_oauth_client(platform::CredentialStore& credentials, platform::SettingsStores& stores);

// Posts `form` with client_id (and client_secret when the client has one)
// appended. The failure text is the answer's "error" code, "HTTP {status}",
// or "Não consegui falar com o Google ({})." when no answer came.
std::expected<TokenResponse, std::string> google_token_request(const GoogleOAuthClient& client, text::FormPairs form);

}  // namespace kelo::signin
