#pragma once
// What the sign-in commands do to the primary identity: sign it in, read
// its current user again, move it to another company, keep its UI theme,
// sign it out and renew its token with the cached password. While a second
// identity is active, the sign-in, the company switch and the renewal renew
// that identity instead, and the theme is that identity's.
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "session/dual_state.h"
#include "session/error.h"
#include "session/record.h"

namespace kelo::fw {
class App;
}
namespace kelo::api {
class RestClient;
}

namespace kelo::session {

// The company whose session only a new sign-in opens (POST /me/session
// does not): the root user's central database.
inline constexpr const char* kCentralDatabase = "kelo_data";

// POST "/login", then the current user and allowed apps of `database`; the
// token, the password (in the credential store) and the record are kept.
SessionResult<SessionInfo> sign_in(const std::string& username, const std::string& password,
                                   const std::string& database, api::RestClient& client, DualState& dual, fw::App& app);

// The current user's record read again and stored. A sign-in or company
// switch that landed meanwhile wins: the answer is then the record it
// stored. kNotAuthenticated without a token, also when a sign-out landed
// meanwhile.
SessionResult<SessionInfo> refresh_user(api::RestClient& client, DualState& dual, fw::App& app);

// Moves the signed-in user to `database`: POST /me/session with the
// primary token; for the central database, or when that answers 401, a
// new sign-in with the cached password ("needs-password" when there is
// none). kNotAuthenticated when nobody is signed in; the change is
// refused when another user signed in or out meanwhile.
SessionResult<SessionInfo> move_to_tenant(const std::string& database, api::RestClient& client, DualState& dual,
                                          fw::App& app);
extern const char* const kSessionChangedDuringSwitch;

// Keeps `theme` in the active identity's record.
Result<void> keep_ui_theme(const std::string& theme, DualState& dual, fw::App& app);

// Drops every identity's token, runs `stop` (what must end with the
// session) and erases the stored record and cached password.
Result<void> sign_out(api::RestClient& client, DualState& dual, fw::App& app, const std::function<void()>& stop);

// A fresh token by a new sign-in with the cached password. Failures:
// "not-authenticated", "no-cached-password", "no-access-token" or the
// request's error.
SessionResult<void> renew_with_cached_password(api::RestClient& client, DualState& dual, fw::App& app);

}  // namespace kelo::session
