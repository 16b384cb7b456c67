#pragma once
// The second identity beside the signed-in user's: the paired sign-in of
// another account, the switch between the two, and the impersonation a root
// user opens and ends. Each switch of the token the client sends happens
// under the identities' switch lock, with everything it needs read first,
// so the identity in use and the token sent never disagree. The identities
// themselves live in session/dual_state.h. Failures are short codes
// ("dual-already-paired", "impersonate-needs-root", ...) or the back end's
// failure, kept as its RestError (session/error.h).
#include <string>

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

// Signs `username` in as the second identity of the signed-in user and makes
// it the one in use.
SessionResult<SessionInfo> pair_second_identity(const std::string& username, const std::string& password,
                                                const std::string& database_name, api::RestClient& client,
                                                DualState& dual, fw::App& app);

// Puts the other identity in use; the session of the one now in use.
SessionResult<SessionInfo> switch_identity(api::RestClient& client, DualState& dual, fw::App& app);

// A root user acts as `user_id` of `database_name` until end_impersonation.
SessionResult<SessionInfo> impersonate_user(const std::string& user_id, const std::string& username,
                                            const std::string& database_name, api::RestClient& client, DualState& dual,
                                            fw::App& app);
SessionResult<SessionInfo> end_impersonation(api::RestClient& client, DualState& dual, fw::App& app);

}  // namespace kelo::session
