#include "session/reauth.h"

#include "api/rest_client.h"
#include "core/log.h"
#include "session/backend.h"
#include "text/percent.h"

namespace kelo::session {

SessionResult<std::string> impersonate_request(api::RestClient& client, const std::string& bearer,
                                               const std::string& user_id, const std::string& database) {
    auto holder = client.with_token(bearer);
    auto answer = holder.post_json("/admin/users/" + text::percent_encode_segment(user_id) + "/impersonate",
                                   nlohmann::json{{"database_name", database}});
    if (!answer) return request_failed(std::move(answer.error()));
    auto token = access_token_of(*answer);
    if (!token) return session_fail("Impersonate response sem access_token");
    return std::move(*token);
}

namespace {

SessionResult<SessionInfo> reauth_paired(api::RestClient& client, DualState& dual, const SecondaryTicket& ticket,
                                         const std::string& database, const std::string& password) {
    auto signed_in = member_login(client, ticket.username, password, database);
    if (!signed_in) return std::unexpected(std::move(signed_in.error()));
    auto& [token, session] = *signed_in;
    auto lk = dual.switch_lock();
    // Switched away, ended or replaced while the sign-in was in flight: the
    // new token belongs to nobody in use.
    if (!dual.renew_active(ticket.serial, token, session, password)) return session_fail("dual-no-secondary");
    client.set_token(token);
    return std::move(session);
}

SessionResult<SessionInfo> reauth_impersonated(api::RestClient& client, DualState& dual, fw::App& app,
                                               const SecondaryTicket& ticket, const std::string& database) {
    // A stored id goes into the request path only after the same check as a
    // fresh one.
    if (!ticket.user_id || !is_object_id(*ticket.user_id)) return session_fail("impersonation-no-reauth");
    auto root = dual.primary(app);
    if (!root) return session_fail("impersonation-no-reauth");
    auto token = impersonate_request(client, root->token, *ticket.user_id, database);
    if (!token) return std::unexpected(std::move(token.error()));
    auto session = session_for_token(client, *token, ticket.username, database);
    {
        auto lk = dual.switch_lock();
        if (!dual.renew_active(ticket.serial, *token, session, std::nullopt))
            return session_fail("dual-not-impersonated");
        client.set_token(*token);
    }
    logf("[dual] sessão em nome de {} -> {}", session.username, database);
    return session;
}

}  // namespace

SessionResult<std::optional<SessionInfo>> reauth_secondary(api::RestClient& client, DualState& dual, fw::App& app,
                                                           const std::optional<std::string>& database_override,
                                                           const std::optional<std::string>& password_override) {
    auto ticket = dual.active_ticket();
    if (!ticket) return std::optional<SessionInfo>();
    const std::string database = database_override.value_or(ticket->database);
    auto renewed = ticket->impersonated
                       ? reauth_impersonated(client, dual, app, *ticket, database)
                       : reauth_paired(client, dual, *ticket, database, password_override.value_or(ticket->password));
    if (!renewed) return std::unexpected(std::move(renewed.error()));
    return std::optional(std::move(*renewed));
}

}  // namespace kelo::session
