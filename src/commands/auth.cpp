#include "commands/auth.h"

#include "api/rest_client.h"
#include "commands/catalogue.h"
#include "framework/app.h"
#include "session/dual_state.h"
#include "session/primary.h"
#include "session/store.h"

namespace kelo::commands {

namespace {

Result<nlohmann::ordered_json> answer(session::SessionResult<session::SessionInfo> r) {
    if (!r) return fail(session::session_error_text(r.error()));
    return session::session_to_json(*r);
}

Result<nlohmann::ordered_json> answer(session::SessionResult<void> r) {
    if (!r) return fail(session::session_error_text(r.error()));
    return nullptr;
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
    return answer(session::refresh_user(client, dual, app));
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

// ------------------------------------------------------------ the commands

struct LoginArgs {
    std::string username;
    std::string password;
    std::string database_name;
};
constexpr auto json_record(kelo::json::Tag<LoginArgs>) {
    return kelo::json::record<LoginArgs>("LoginArgs", kelo::json::field("username", &LoginArgs::username),
                                         kelo::json::field("password", &LoginArgs::password),
                                         kelo::json::field("databaseName", &LoginArgs::database_name));
}
struct SwitchTenantArgs {
    std::string database_name;
};
constexpr auto json_record(kelo::json::Tag<SwitchTenantArgs>) {
    return kelo::json::record<SwitchTenantArgs>("SwitchTenantArgs",
                                                kelo::json::field("databaseName", &SwitchTenantArgs::database_name));
}
struct PersistUiThemeArgs {
    std::string theme;
};
constexpr auto json_record(kelo::json::Tag<PersistUiThemeArgs>) {
    return kelo::json::record<PersistUiThemeArgs>("PersistUiThemeArgs",
                                                  kelo::json::field("theme", &PersistUiThemeArgs::theme));
}

using Answer = Result<nlohmann::ordered_json>;
using api::RestClient;
using session::DualState;

Answer check_auth(Context& c, const NoArgs&) {
    return c.with<RestClient>([&](RestClient& r) { return check_auth(r, c.app); });
}
Answer login(Context& c, const LoginArgs& a) {
    return c.with<RestClient, DualState>(
        [&](RestClient& r, DualState& d) { return login(a.username, a.password, a.database_name, r, d, c.app); });
}
Answer logout(Context& c, const NoArgs&) {
    return c.with<RestClient, DualState>([&](RestClient& r, DualState& d) { return logout(r, d, c.app); });
}
Answer persist_ui_theme(Context& c, const PersistUiThemeArgs& a) {
    return c.with<DualState>([&](DualState& d) { return persist_ui_theme(a.theme, d, c.app); });
}
Answer refresh_current_user(Context& c, const NoArgs&) {
    return c.with<RestClient, DualState>(
        [&](RestClient& r, DualState& d) { return refresh_current_user(r, d, c.app); });
}
Answer silent_reauth(Context& c, const NoArgs&) {
    return c.with<RestClient, DualState>([&](RestClient& r, DualState& d) { return silent_reauth(r, d, c.app); });
}
Answer switch_tenant(Context& c, const SwitchTenantArgs& a) {
    return c.with<RestClient, DualState>(
        [&](RestClient& r, DualState& d) { return switch_tenant(a.database_name, r, d, c.app); });
}

std::span<const Command> auth_commands() {
    static const Command list[] = {
        command("check_auth", Runs::Task, &check_auth),
        command("login", Runs::Task, &login),
        command("logout", Runs::Task, &logout),
        command("persist_ui_theme", Runs::Task, &persist_ui_theme),
        command("refresh_current_user", Runs::Task, &refresh_current_user),
        command("silent_reauth", Runs::Task, &silent_reauth),
        command("switch_tenant", Runs::Task, &switch_tenant),
    };
    return list;
}

}  // namespace kelo::commands
