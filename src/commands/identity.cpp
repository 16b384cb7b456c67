#include "commands/identity.h"

#include "api/rest_client.h"
#include "commands/session_backend.h"
#include "commands/session_store.h"
#include "core/log.h"
#include "framework/app.h"
#include "text/percent.h"

namespace kelo::commands {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at `i` of UTF-8 text and its length (a bad byte counts as
// one non-blank character).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) return {0xFFFD, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

bool blank_text(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto [cp, len] = decode_at(s, i);
        if (!is_white_space(cp)) return false;
        i += len;
    }
    return true;
}

// POST "/admin/users/{id}/impersonate" with `bearer` as the token; the new
// token of the answer.
Result<std::string> impersonate_request(api::RestClient& client, const std::string& bearer,
                                        const std::string& user_id, const std::string& database) {
    auto holder = client.with_token(bearer);
    auto answer = holder.post_json("/admin/users/" + text::percent_encode_segment(user_id) + "/impersonate",
                                   nlohmann::json{{"database_name", database}});
    if (!answer) return fail(error_excerpt(answer.error()));
    auto token = access_token_of(*answer);
    if (!token) return fail("Impersonate response sem access_token");
    return std::move(*token);
}

Result<nlohmann::ordered_json> current_session_json(api::RestClient& client, fw::App& app) {
    auto s = load_session(client, app);
    if (!s) return fail(s.error());
    if (!*s) return fail("not authenticated");
    return session_to_json(**s);
}

Result<SessionInfo> reauth_paired(api::RestClient& client, DualState& dual, const SecondaryTicket& ticket,
                                  const std::string& database, const std::string& password) {
    auto signed_in = member_login(client, ticket.username, password, database);
    if (!signed_in) return fail(signed_in.error());
    auto& [token, session] = *signed_in;
    auto lk = dual.switch_lock();
    // Switched away, ended or replaced while the sign-in was in flight: the
    // new token belongs to nobody in use.
    if (!dual.renew_active(ticket.serial, token, session, password)) return fail("dual-no-secondary");
    client.set_token(token);
    return std::move(session);
}

Result<SessionInfo> reauth_impersonated(api::RestClient& client, DualState& dual, fw::App& app,
                                        const SecondaryTicket& ticket, const std::string& database) {
    // A stored id goes into the request path only after the same check as a
    // fresh one.
    if (!ticket.user_id || !is_object_id(*ticket.user_id)) return fail("impersonation-no-reauth");
    auto root = dual.primary(app);
    if (!root) return fail("impersonation-no-reauth");
    auto token = impersonate_request(client, root->token, *ticket.user_id, database);
    if (!token) return fail(token.error());
    auto session = session_for_token(client, *token, ticket.username, database);
    {
        auto lk = dual.switch_lock();
        if (!dual.renew_active(ticket.serial, *token, session, std::nullopt)) return fail("dual-not-impersonated");
        client.set_token(*token);
    }
    logf("[dual] sessão em nome de {} -> {}", session.username, database);
    return session;
}

}  // namespace

Result<std::optional<SessionInfo>> reauth_secondary(api::RestClient& client, DualState& dual, fw::App& app,
                                                    const std::optional<std::string>& database_override,
                                                    const std::optional<std::string>& password_override) {
    auto ticket = dual.active_ticket();
    if (!ticket) return std::optional<SessionInfo>();
    const std::string database = database_override.value_or(ticket->database);
    auto renewed = ticket->impersonated
                       ? reauth_impersonated(client, dual, app, *ticket, database)
                       : reauth_paired(client, dual, *ticket, database, password_override.value_or(ticket->password));
    if (!renewed) return fail(renewed.error());
    return std::optional(std::move(*renewed));
}

Result<nlohmann::ordered_json> identity_status(DualState& dual) { return model::identity_status_to_json(dual.status()); }

Result<nlohmann::ordered_json> dual_login(const std::string& username, const std::string& password,
                                          const std::string& database_name, api::RestClient& client, DualState& dual,
                                          fw::App& app) {
    auto current = load_session(client, app);
    if (!current) return fail(current.error());
    if (!*current) return fail("not authenticated");
    if (dual.secondary_present()) return fail("dual-already-paired");

    auto signed_in = member_login(client, username, password, database_name);
    if (!signed_in) return fail(signed_in.error());
    auto& [token, session] = *signed_in;
    {
        auto lk = dual.switch_lock();
        if (auto r = dual.pair_secondary((*current)->role, SecondaryIdentity{token, session, password, false}); !r)
            return fail(r.error());
        client.set_token(token);
    }
    logf("[dual] secundária ativa: {} ({})", session.username, session.role);
    return session_to_json(session);
}

Result<nlohmann::ordered_json> switch_identity(api::RestClient& client, DualState& dual, fw::App& app) {
    std::optional<SessionInfo> secondary;
    {
        auto lk = dual.switch_lock();
        auto st = dual.status();
        if (!st.has_secondary) return fail("dual-no-secondary");
        // Everything the switch needs is read before anything changes, so the
        // identity in use and the token sent never disagree.
        std::optional<PrimaryCredential> primary;
        if (st.secondary_active) {
            primary = dual.primary(app);
            if (!primary) return fail("not authenticated");
        }
        auto toggled = dual.toggle_identity();
        if (!toggled) return fail(toggled.error());
        if (*toggled) {
            client.set_token((*toggled)->first);
            secondary = std::move((*toggled)->second);
        } else {
            client.set_token(primary->token);
        }
    }
    if (secondary) return session_to_json(*secondary);
    return current_session_json(client, app);
}

Result<nlohmann::ordered_json> impersonate_user(const std::string& user_id, const std::string& username,
                                                const std::string& database_name, api::RestClient& client,
                                                DualState& dual, fw::App& app) {
    if (!is_object_id(user_id) || blank_text(database_name)) return fail("impersonate-invalid-target");
    auto current = load_session(client, app);
    if (!current) return fail(current.error());
    if (!*current) return fail("not authenticated");
    if ((*current)->role != "root") return fail("impersonate-needs-root");
    if (dual.secondary_active()) return fail("impersonate-root-secondary");
    // No second identity is active, so this is the root's own token.
    auto root = dual.primary(app);
    if (!root) return fail("not authenticated");

    auto token = impersonate_request(client, root->token, user_id, database_name);
    if (!token) return fail(token.error());
    auto session = session_for_token(client, *token, username, database_name);
    {
        auto lk = dual.switch_lock();
        if (auto r = dual.set_impersonation((*current)->role, SecondaryIdentity{*token, session, "", true}); !r)
            return fail(r.error());
        client.set_token(*token);
    }
    logf("[dual] sessão em nome de {} ({})", session.username, session.role);
    return session_to_json(session);
}

Result<nlohmann::ordered_json> end_impersonation(api::RestClient& client, DualState& dual, fw::App& app) {
    {
        auto lk = dual.switch_lock();
        if (!dual.secondary_impersonated()) return fail("dual-not-impersonated");
        // Without the root's token the impersonation stays: ending it would
        // leave the client sending a token of an identity no longer held.
        auto primary = dual.primary(app);
        if (!primary) return fail("not authenticated");
        if (auto r = dual.clear_impersonation(); !r) return fail(r.error());
        client.set_token(primary->token);
    }
    return current_session_json(client, app);
}

}  // namespace kelo::commands
