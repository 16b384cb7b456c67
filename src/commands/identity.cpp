#include "commands/identity.h"

#include "api/rest_client.h"
#include "commands/catalogue.h"
#include "model/session_results.h"
#include "session/identity.h"
#include "session/record.h"

namespace kelo::commands {

using session::DualState;

namespace {

Result<nlohmann::ordered_json> answer(session::SessionResult<session::SessionInfo> r) {
    if (!r) return fail(session::session_error_text(r.error()));
    return session::session_to_json(*r);
}

}  // namespace

Result<nlohmann::ordered_json> identity_status(DualState& dual) {
    return model::identity_status_to_json(dual.status());
}

Result<nlohmann::ordered_json> dual_login(const std::string& username, const std::string& password,
                                          const std::string& database_name, api::RestClient& client, DualState& dual,
                                          fw::App& app) {
    return answer(session::pair_second_identity(username, password, database_name, client, dual, app));
}

Result<nlohmann::ordered_json> switch_identity(api::RestClient& client, DualState& dual, fw::App& app) {
    return answer(session::switch_identity(client, dual, app));
}

Result<nlohmann::ordered_json> impersonate_user(const std::string& user_id, const std::string& username,
                                                const std::string& database_name, api::RestClient& client,
                                                DualState& dual, fw::App& app) {
    return answer(session::impersonate_user(user_id, username, database_name, client, dual, app));
}

Result<nlohmann::ordered_json> end_impersonation(api::RestClient& client, DualState& dual, fw::App& app) {
    return answer(session::end_impersonation(client, dual, app));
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

Result<nlohmann::ordered_json> identity_status(Context& c, const NoArgs&) {
    return c.with<DualState>([](DualState& d) { return commands::identity_status(d); });
}
Result<nlohmann::ordered_json> dual_login(Context& c, const DualLoginArgs& a) {
    return c.with<api::RestClient, DualState>([&](api::RestClient& r, DualState& d) {
        return commands::dual_login(a.username, a.password, a.database_name, r, d, c.app);
    });
}
Result<nlohmann::ordered_json> switch_identity(Context& c, const NoArgs&) {
    return c.with<api::RestClient, DualState>(
        [&](api::RestClient& r, DualState& d) { return commands::switch_identity(r, d, c.app); });
}
Result<nlohmann::ordered_json> impersonate_user(Context& c, const ImpersonateUserArgs& a) {
    return c.with<api::RestClient, DualState>([&](api::RestClient& r, DualState& d) {
        return commands::impersonate_user(a.user_id, a.username, a.database_name, r, d, c.app);
    });
}
Result<nlohmann::ordered_json> end_impersonation(Context& c, const NoArgs&) {
    return c.with<api::RestClient, DualState>(
        [&](api::RestClient& r, DualState& d) { return commands::end_impersonation(r, d, c.app); });
}

std::span<const Command> identity_commands() {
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
