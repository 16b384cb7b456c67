#pragma once
// The identity commands: the status of the two identities, the paired
// sign-in of a second account, the switch between them, and the
// impersonation a root user opens and ends. The identities themselves live
// in session/dual_state.h.
#include <string>

#include "core/result.h"
#include "model/session_results.h"
#include "session/dual_state.h"
#include "session/record.h"

namespace kelo::fw {
class App;
}
namespace kelo::api {
class RestClient;
}

namespace kelo::commands {

// ---- commands ----
Result<model::IdentityStatus> identity_status(session::DualState& dual);
// Each answers the session record of the identity now in use.
Result<session::SessionInfo> dual_login(const std::string& username, const std::string& password,
                                        const std::string& database_name, api::RestClient& client,
                                        session::DualState& dual, fw::App& app);
Result<session::SessionInfo> switch_identity(api::RestClient& client, session::DualState& dual, fw::App& app);
Result<session::SessionInfo> impersonate_user(const std::string& user_id, const std::string& username,
                                              const std::string& database_name, api::RestClient& client,
                                              session::DualState& dual, fw::App& app);
Result<session::SessionInfo> end_impersonation(api::RestClient& client, session::DualState& dual, fw::App& app);

}  // namespace kelo::commands
