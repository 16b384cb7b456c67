/*
 * Connects the page's sign-in commands to the session functions that do the work. Each command has
 * two overloads of one name: the first takes its services as parameters, the second takes the
 * Context and an argument record, asks c.with for those services and calls the first. The table at
 * the end registers the Context overloads under the names the page uses.
 */
#include "commands/auth.h"

#include "api/rest_client.h"
#include "commands/catalogue.h"
#include "framework/app.h"
#include "session/dual_state.h"
#include "session/primary.h"
#include "session/store.h"

namespace kelo::commands {

using session::SessionInfo;

// The result of sign_in passes through with_error_text, so a failure reaches the page as the text
// that this Result carries.
Result<SessionInfo> login(const std::string& username, const std::string& password, const std::string& database_name,
                          api::RestClient& client, session::DualState& dual, fw::App& app) {
    return session::with_error_text(session::sign_in(username, password, database_name, client, dual, app));
}

Result<SessionInfo> refresh_current_user(api::RestClient& client, session::DualState& dual, fw::App& app) {
    return session::with_error_text(session::refresh_user(client, dual, app));
}

Result<SessionInfo> switch_tenant(const std::string& database_name, api::RestClient& client, session::DualState& dual,
                                  fw::App& app) {
    return session::with_error_text(session::move_to_tenant(database_name, client, dual, app));
}

// No stored session is a success holding an empty optional, which callers must keep apart from an
// error.
Result<std::optional<SessionInfo>> check_auth(api::RestClient& client, fw::App& app) {
    return session::load_session(client, app);
}

Result<void> persist_ui_theme(const std::string& theme, session::DualState& dual, fw::App& app) {
    return session::keep_ui_theme(theme, dual, app);
}

Result<void> logout(api::RestClient& client, session::DualState& dual, fw::App& app) {
    auto hooks = app.try_state<SignOutHooks>();
    // `hooks` is empty when no SignOutHooks is registered, and sign-out then goes on without them.
    // The callback refers to this local variable, so sign_out must call it before returning and
    // must not keep it. SignOutHooks::run calls the hooks from a copy, outside its lock, so a hook
    // may add another one, which first runs at the next sign-out.
    return session::sign_out(client, dual, app, [&] {
        if (hooks) hooks->run();
    });
}

Result<void> silent_reauth(api::RestClient& client, session::DualState& dual, fw::App& app) {
    return session::with_error_text(session::renew_with_cached_password(client, dual, app));
}

// ------------------------------------------------------------ the commands

struct LoginArgs {
    std::string username;
    std::string password;
    std::string database_name;
};
// The order of the fields decides which error is reported: with both username and password
// missing, the text names `username`. The return type is deduced, so this function must stay above
// the code that uses the record, such as the command table.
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
// Any text, even an empty one, passes the reader and goes on to keep_ui_theme.
struct PersistUiThemeArgs {
    std::string theme;
};
constexpr auto json_record(kelo::json::Tag<PersistUiThemeArgs>) {
    return kelo::json::record<PersistUiThemeArgs>("PersistUiThemeArgs",
                                                  kelo::json::field("theme", &PersistUiThemeArgs::theme));
}

using api::RestClient;
using session::DualState;

// The inner call is not recursive: its argument types select the overload that takes a RestClient
// and an App.
Result<std::optional<SessionInfo>> check_auth(Context& c, const NoArgs&) {
    return c.with<RestClient>([&](RestClient& r) { return check_auth(r, c.app); });
}
Result<SessionInfo> login(Context& c, const LoginArgs& a) {
    return c.with<RestClient, DualState>(
        [&](RestClient& r, DualState& d) { return login(a.username, a.password, a.database_name, r, d, c.app); });
}
Result<void> logout(Context& c, const NoArgs&) {
    return c.with<RestClient, DualState>([&](RestClient& r, DualState& d) { return logout(r, d, c.app); });
}
Result<void> persist_ui_theme(Context& c, const PersistUiThemeArgs& a) {
    return c.with<DualState>([&](DualState& d) { return persist_ui_theme(a.theme, d, c.app); });
}
Result<SessionInfo> refresh_current_user(Context& c, const NoArgs&) {
    return c.with<RestClient, DualState>(
        [&](RestClient& r, DualState& d) { return refresh_current_user(r, d, c.app); });
}
Result<void> silent_reauth(Context& c, const NoArgs&) {
    return c.with<RestClient, DualState>([&](RestClient& r, DualState& d) { return silent_reauth(r, d, c.app); });
}
Result<SessionInfo> switch_tenant(Context& c, const SwitchTenantArgs& a) {
    return c.with<RestClient, DualState>(
        [&](RestClient& r, DualState& d) { return switch_tenant(a.database_name, r, d, c.app); });
}

// The returned span only points at the list, which is static so that it outlives the call. Each
// name here stands for two overloads, and command() has to select the one that takes a Context.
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
