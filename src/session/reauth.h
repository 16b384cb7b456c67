#pragma once
// Re-establishing the active second identity with a fresh token, and the
// impersonation request a root user opens one with.
#include <optional>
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

// POST "/admin/users/{id}/impersonate" with `bearer` as the token; the new
// token of the answer.
SessionResult<std::string> impersonate_request(api::RestClient& client, const std::string& bearer,
                                               const std::string& user_id, const std::string& database);

// Re-establishes the active second identity with a fresh token: a paired one
// signs in again, an impersonated one is requested again. None when no second
// identity is active.
SessionResult<std::optional<SessionInfo>> reauth_secondary(api::RestClient& client, DualState& dual, fw::App& app,
                                                           const std::optional<std::string>& database_override,
                                                           const std::optional<std::string>& password_override);

}  // namespace kelo::session
