#pragma once
// The identity commands: the status of the two identities, the paired
// sign-in of a second account, the switch between them, and the
// impersonation a root user opens and ends. The identities themselves live
// in session/dual_state.h.
#include <nlohmann/json.hpp>

#include <string>

#include "core/result.h"
#include "session/dual_state.h"

namespace kelo::fw {
class App;
}
namespace kelo::api {
class RestClient;
}

namespace kelo::commands {

// ---- commands ----
Result<nlohmann::ordered_json> identity_status(session::DualState& dual);
Result<nlohmann::ordered_json> dual_login(const std::string& username, const std::string& password,
                                          const std::string& database_name, api::RestClient& client,
                                          session::DualState& dual, fw::App& app);
Result<nlohmann::ordered_json> switch_identity(api::RestClient& client, session::DualState& dual, fw::App& app);
Result<nlohmann::ordered_json> impersonate_user(const std::string& user_id, const std::string& username,
                                                const std::string& database_name, api::RestClient& client,
                                                session::DualState& dual, fw::App& app);
Result<nlohmann::ordered_json> end_impersonation(api::RestClient& client, session::DualState& dual, fw::App& app);

}  // namespace kelo::commands
