#pragma once
// What the session subsystem asks of the back end: the sign-in request and
// the token in its answer, the sign-in of another identity through a
// temporary client, the current user with the companies, role and allowed
// apps, and the password cache in the credential store.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/rest_client.h"
#include "session/error.h"
#include "session/record.h"

namespace kelo::fw {
class App;
}

namespace kelo::session {

// ---- answers in diagnostics and error texts ----
// A back-end answer as compact JSON with every credential-bearing value
// replaced, cut to its first 400 bytes at a character boundary.
std::string answer_excerpt(const nlohmann::json& answer);
// A request's failure as text (which may quote an answer), redacted and cut
// the same way: for diagnostics and, through session_error_text, the
// commands' answers.
std::string error_excerpt(const api::RestError& error);

// ---- sign-in ----
// The token of an answer: the string result.access_token, else the string
// access_token.
std::optional<std::string> access_token_of(const nlohmann::json& answer);

// POST "/login" with the form fields username, password, database_name. It
// goes out without a token, and only to an https base URL (or one on the
// loopback interface): a password is never sent in the clear.
SessionResult<nlohmann::json> sign_in_request(api::RestClient& client, const std::string& username,
                                              const std::string& password, const std::string& database);

// Text of the refusal to send a password to a base URL that is not https.
extern const char* const kInsecureBaseUrl;

// Signs another identity in without touching the shared client's token.
SessionResult<std::pair<std::string, SessionInfo>> member_login(api::RestClient& client, const std::string& username,
                                                                const std::string& password,
                                                                const std::string& database);
// The session record that belongs to `token`, fetched through a temporary
// client that holds it.
SessionInfo session_for_token(api::RestClient& client, const std::string& token, const std::string& username,
                              const std::string& database);
// Signs in again with the password cached for `username`; "needs-password"
// when there is none.
SessionResult<nlohmann::json> relogin_with_cached_password(api::RestClient& client, fw::App& app,
                                                           const std::string& username, const std::string& database);

// ---- password cache (service "kelo-client", account = the user name) ----
inline constexpr const char* kPasswordService = "kelo-client";
void save_cached_password(fw::App& app, const std::string& username, const std::string& password);
std::optional<std::string> cached_password(fw::App& app, const std::string& username);
void delete_cached_password(fw::App& app, const std::string& username);

// ---- current user, companies and allowed apps ----
struct CurrentUser {
    std::optional<std::string> user_id;
    std::optional<std::string> ui_theme;
    std::vector<TenantSummary> accessible_tenants;
    std::string role = "member";
    bool root = false;  // the back end said so
    // The first request that failed; the fields then hold the fallback (or
    // what could still be read).
    std::optional<api::RestError> failure;
};

struct AllowedApps {
    std::optional<std::vector<std::string>> apps;  // none: no restriction
    std::optional<api::RestError> failure;         // the lookup request failed
};

CurrentUser fetch_current_user(api::RestClient& client, const std::string& database);
AllowedApps fetch_allowed_apps(api::RestClient& client, bool root, const std::string& database,
                               const std::vector<TenantSummary>& tenants);

// Both reads for a session in `database`; `failure` as above.
struct FetchedSession {
    SessionInfo session;
    bool root = false;
    std::optional<api::RestError> failure;
};
FetchedSession fetch_session(api::RestClient& client, const std::string& username, const std::string& database);

}  // namespace kelo::session
