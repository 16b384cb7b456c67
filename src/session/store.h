#pragma once
// The primary identity's session across restarts: its record in the
// settings store "session.json" and its token in the credential store, put
// back into the REST client at start-up; and the readers every session
// command uses to learn the current identity's record.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "session/dual_state.h"
#include "session/record.h"

namespace kelo::platform {
class SettingsStore;
}
namespace kelo::api {
class RestClient;
}
namespace kelo::fw {
class App;
}

namespace kelo::session {

inline constexpr const char* kSessionStore = "session.json";

// What a session command answers when no identity is signed in; the page
// knows it by these words and shows its own.
inline constexpr const char* kNotAuthenticated = "not authenticated";

Result<std::shared_ptr<platform::SettingsStore>> open_session_store(fw::App& app);

// The set-up hook's first step: puts the stored token and base URL into the
// managed REST client. A token found under "jwt" in a file of an older
// version moves to the credential store (and out of the file once the store
// took it). A stored base URL that is neither https nor on this machine is
// dropped with a log line, and the client keeps its own. Fails only when the
// store cannot be opened.
Result<void> restore_session(fw::App& app);

// The record of the identity the REST client acts as: none when it holds no
// token; the active second identity's; otherwise the one in "session.json",
// its role re-derived (and written back when it changed).
Result<std::optional<SessionInfo>> load_session(api::RestClient& client, fw::App& app);

// The user id of the identity in use; none when unknown.
std::optional<std::string> current_user_id(fw::App& app);
// The primary identity's token, whatever identity is active.
std::optional<std::string> stored_primary_jwt(fw::App& app);

// Stores a primary identity's new token and the keys `write` sets, together:
// under the switch lock the file is changed first (`write` returns false to
// leave it alone: the session it was made for has been replaced meanwhile),
// then the credential is kept and, unless a second identity is active, the
// REST client takes the token. The store's save error is returned after the
// token was taken, as with any change kept in memory.
struct PrimaryUpdate {
    std::string token;
    bool root = false;
    std::function<bool(nlohmann::json& doc)> write;
};
// `applied` false: `write` declined and nothing changed.
Result<bool> commit_primary(api::RestClient& client, DualState& dual, fw::App& app, platform::SettingsStore& store,
                            PrimaryUpdate update);

}  // namespace kelo::session
