/*
 * Carries the identity commands from the page to the session functions. There are two layers under
 * the same names: the handlers taking a Context fetch the REST client and the DualState, and the
 * plain functions call into session with them. The commands that change the identity share those
 * same two managed objects and pass their results through session::with_error_text, while the
 * status is read straight from the DualState.
 */
#include "commands/identity.h"

#include "api/rest_client.h"
#include "commands/catalogue.h"
#include "session/identity.h"
#include "session/record.h"

namespace kelo::commands {

using session::DualState;

using session::SessionInfo;

Result<model::IdentityStatus> identity_status(DualState& dual) { return dual.status(); }

Result<SessionInfo> dual_login(const std::string& username, const std::string& password,
                               const std::string& database_name, api::RestClient& client, DualState& dual,
                               fw::App& app) {
    return session::with_error_text(
        session::pair_second_identity(username, password, database_name, client, dual, app));
}

Result<SessionInfo> switch_identity(api::RestClient& client, DualState& dual, fw::App& app) {
    return session::with_error_text(session::switch_identity(client, dual, app));
}

// Three texts in a row, so the compiler won't notice a swap: here the user id comes first and the
// name second, whereas dual_login takes the name first and the password second.
Result<SessionInfo> impersonate_user(const std::string& user_id, const std::string& username,
                                     const std::string& database_name, api::RestClient& client, DualState& dual,
                                     fw::App& app) {
    return session::with_error_text(session::impersonate_user(user_id, username, database_name, client, dual, app));
}

Result<SessionInfo> end_impersonation(api::RestClient& client, DualState& dual, fw::App& app) {
    return session::with_error_text(session::end_impersonation(client, dual, app));
}

// ------------------------------------------------------------ the commands

struct DualLoginArgs {
    std::string username;
    std::string password;
    std::string database_name;
};
constexpr auto json_record(kelo::json::Tag<DualLoginArgs>) {
    return kelo::json::record<DualLoginArgs>("DualLoginArgs", kelo::json::field("username", &DualLoginArgs::username),
                                             kelo::json::field("password", &DualLoginArgs::password),
                                             kelo::json::field("databaseName", &DualLoginArgs::database_name));
}
struct ImpersonateUserArgs {
    std::string user_id;
    std::string username;
    std::string database_name;
};
constexpr auto json_record(kelo::json::Tag<ImpersonateUserArgs>) {
    using A = ImpersonateUserArgs;
    return kelo::json::record<A>("ImpersonateUserArgs", kelo::json::field("userId", &A::user_id),
                                 kelo::json::field("username", &A::username),
                                 kelo::json::field("databaseName", &A::database_name));
}

// A command without arguments still takes a NoArgs, because run_handler calls handlers through the
// one signature of a Context and an argument record.
Result<model::IdentityStatus> identity_status(Context& c, const NoArgs&) {
    return c.with<DualState>([](DualState& d) { return commands::identity_status(d); });
}
// The lambda's call resolves to the plain overload by its arguments. Both objects must be
// registered, or the call fails with the name of the missing one before any sign-in is tried.
Result<SessionInfo> dual_login(Context& c, const DualLoginArgs& a) {
    return c.with<api::RestClient, DualState>([&](api::RestClient& r, DualState& d) {
        return commands::dual_login(a.username, a.password, a.database_name, r, d, c.app);
    });
}
Result<SessionInfo> switch_identity(Context& c, const NoArgs&) {
    return c.with<api::RestClient, DualState>(
        [&](api::RestClient& r, DualState& d) { return commands::switch_identity(r, d, c.app); });
}
Result<SessionInfo> impersonate_user(Context& c, const ImpersonateUserArgs& a) {
    return c.with<api::RestClient, DualState>([&](api::RestClient& r, DualState& d) {
        return commands::impersonate_user(a.user_id, a.username, a.database_name, r, d, c.app);
    });
}
Result<SessionInfo> end_impersonation(Context& c, const NoArgs&) {
    return c.with<api::RestClient, DualState>(
        [&](api::RestClient& r, DualState& d) { return commands::end_impersonation(r, d, c.app); });
}

std::span<const Command> identity_commands() {
    // The status is the one entry run at once on the window's event loop thread, so
    // identity_status has to stay quick: the window waits while it runs. The others go to the
    // worker pool. Moving one of them to Sync would hold up the window for as long as its session
    // function takes.
    static const Command list[] = {
        command("dual_login", Runs::Task, &dual_login),
        command("end_impersonation", Runs::Task, &end_impersonation),
        command("identity_status", Runs::Sync, &identity_status),
        command("impersonate_user", Runs::Task, &impersonate_user),
        command("switch_identity", Runs::Task, &switch_identity),
    };
    return list;
}

}  // namespace kelo::commands
