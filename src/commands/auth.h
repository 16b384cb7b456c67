#pragma once
// The sign-in commands of the primary identity: sign-in, current-user
// refresh, tenant switch, the session check, the UI theme, sign-out and the
// silent re-authentication with the cached password. While a second
// identity is active, the sign-in, the tenant switch and the silent
// re-authentication renew that identity instead.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "session/dual_state.h"
#include "session/record.h"

namespace kelo::fw {
class App;
}
namespace kelo::api {
class RestClient;
}

namespace kelo::commands {

// Managed state: what other subsystems stop at sign-out (the mail IDLE
// watchers). Each hook runs once per sign-out, on the calling task, and must
// not wait.
class SignOutHooks {
public:
    void add(std::function<void()> hook) {
        std::lock_guard lk(mu_);
        hooks_.push_back(std::move(hook));
    }
    void run() {
        std::vector<std::function<void()>> copy;
        {
            std::lock_guard lk(mu_);
            copy = hooks_;
        }
        for (auto& h : copy) h();
    }

private:
    std::mutex mu_;
    std::vector<std::function<void()>> hooks_;
};

// The answers are the session record (null for none where optional) or
// nothing.
Result<session::SessionInfo> login(const std::string& username, const std::string& password,
                                   const std::string& database_name, api::RestClient& client, session::DualState& dual,
                                   fw::App& app);
Result<session::SessionInfo> refresh_current_user(api::RestClient& client, session::DualState& dual, fw::App& app);
Result<session::SessionInfo> switch_tenant(const std::string& database_name, api::RestClient& client,
                                           session::DualState& dual, fw::App& app);
Result<std::optional<session::SessionInfo>> check_auth(api::RestClient& client, fw::App& app);
Result<void> persist_ui_theme(const std::string& theme, session::DualState& dual, fw::App& app);
Result<void> logout(api::RestClient& client, session::DualState& dual, fw::App& app);
Result<void> silent_reauth(api::RestClient& client, session::DualState& dual, fw::App& app);

}  // namespace kelo::commands
