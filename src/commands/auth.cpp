#include "commands/auth.h"

#include "framework/app.h"
#include "session/primary.h"
#include "session/store.h"

namespace kelo::commands {

namespace {

Result<nlohmann::ordered_json> answer(Result<session::SessionInfo> r) {
    if (!r) return fail(std::move(r.error()));
    return session::session_to_json(*r);
}

Result<nlohmann::ordered_json> answer(Result<void> r) {
    if (!r) return fail(std::move(r.error()));
    return nullptr;
}

}  // namespace

Result<nlohmann::ordered_json> login(const std::string& username, const std::string& password,
                                     const std::string& database_name, api::RestClient& client,
                                     session::DualState& dual, fw::App& app) {
    return answer(session::sign_in(username, password, database_name, client, dual, app));
}

Result<nlohmann::ordered_json> refresh_current_user(api::RestClient& client, session::DualState& dual, fw::App& app) {
    auto r = session::refresh_user(client, dual, app);
    if (!r) return fail(std::move(r.error()));
    return session::session_option_to_json(*r);
}

Result<nlohmann::ordered_json> switch_tenant(const std::string& database_name, api::RestClient& client,
                                             session::DualState& dual, fw::App& app) {
    return answer(session::move_to_tenant(database_name, client, dual, app));
}

Result<nlohmann::ordered_json> check_auth(api::RestClient& client, fw::App& app) {
    auto s = session::load_session(client, app);
    if (!s) return fail(s.error());
    return session::session_option_to_json(*s);
}

Result<nlohmann::ordered_json> persist_ui_theme(const std::string& theme, session::DualState& dual, fw::App& app) {
    return answer(session::keep_ui_theme(theme, dual, app));
}

Result<nlohmann::ordered_json> logout(api::RestClient& client, session::DualState& dual, fw::App& app) {
    auto hooks = app.try_state<SignOutHooks>();
    return answer(session::sign_out(client, dual, app, [&] {
        if (hooks) hooks->run();
    }));
}

Result<nlohmann::ordered_json> silent_reauth(api::RestClient& client, session::DualState& dual, fw::App& app) {
    return answer(session::renew_with_cached_password(client, dual, app));
}

}  // namespace kelo::commands
