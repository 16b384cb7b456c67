/*
 * Opens, swaps and ends the second identity, keeping DualState and the REST client's token in
 * step. Pairing and impersonating first check the current session, then make their requests with
 * no lock held, and only then take the switch lock to store the identity and set its token.
 * Because things may change during a request, DualState repeats the decisive checks under its own
 * lock. Switching and ending an impersonation read the primary's token before they alter anything.
 */
#include "session/identity.h"

#include "api/rest_client.h"
#include "core/log.h"
#include "framework/app.h"
#include "session/backend.h"
#include "session/reauth.h"
#include "session/store.h"
#include "text/unicode_space.h"

namespace kelo::session {

namespace {

// Tells a session that could not be loaded, which keeps its own error, from there being none,
// which becomes kNotAuthenticated.
SessionResult<SessionInfo> current_session(api::RestClient& client, fw::App& app) {
    auto s = load_session(client, app);
    if (!s) return session_fail(std::move(s.error()));
    if (!*s) return session_fail(kNotAuthenticated);
    return std::move(**s);
}

}  // namespace

SessionResult<SessionInfo> pair_second_identity(const std::string& username, const std::string& password,
                                                const std::string& database_name, api::RestClient& client,
                                                DualState& dual, fw::App& app) {
    auto current = load_session(client, app);
    if (!current) return session_fail(std::move(current.error()));
    if (!*current) return session_fail(kNotAuthenticated);
    // Refuses early, before a sign-in is sent; pair_secondary checks again, since another command
    // may pair while the request runs.
    if (dual.secondary_present()) return session_fail("dual-already-paired");

    auto signed_in = member_login(client, username, password, database_name);
    if (!signed_in) return std::unexpected(std::move(signed_in.error()));
    auto& [token, session] = *signed_in;
    {
        auto lk = dual.switch_lock();
        // A refusal returns before set_token, so the client goes on sending the token it had.
        if (auto r = dual.pair_secondary((*current)->role, SecondaryIdentity{token, session, password, false}); !r)
            return session_fail(std::move(r.error()));
        client.set_token(token);
    }
    logf("[dual] secundária ativa: {} ({})", session.username, session.role);
    return session;
}

SessionResult<SessionInfo> switch_identity(api::RestClient& client, DualState& dual, fw::App& app) {
    std::optional<SessionInfo> secondary;
    {
        auto lk = dual.switch_lock();
        auto st = dual.status();
        if (!st.has_secondary) return session_fail("dual-no-secondary");
        // Everything the switch needs is read before anything changes, so the
        // identity in use and the token sent never disagree.
        std::optional<PrimaryCredential> primary;
        // Only the way back to the primary needs its token from the credential store; the
        // secondary's comes out of toggle_identity.
        if (st.secondary_active) {
            primary = dual.primary(app);
            if (!primary) return session_fail(kNotAuthenticated);
        }
        auto toggled = dual.toggle_identity();
        if (!toggled) return session_fail(std::move(toggled.error()));
        if (*toggled) {
            client.set_token((*toggled)->first);
            secondary = std::move((*toggled)->second);
        } else {
            // primary is set here: an empty result means the secondary was active before the
            // toggle, the very case in which it was read above. That holds as long as whoever
            // changes the active identity takes the switch lock.
            client.set_token(primary->token);
        }
    }
    if (secondary) return std::move(*secondary);
    return current_session(client, app);
}

SessionResult<SessionInfo> impersonate_user(const std::string& user_id, const std::string& username,
                                            const std::string& database_name, api::RestClient& client, DualState& dual,
                                            fw::App& app) {
    // The trim serves only the blank test; the database name is passed on as given.
    if (!is_object_id(user_id) || text::trim_unicode_space(database_name).empty())
        return session_fail("impersonate-invalid-target");
    auto current = load_session(client, app);
    if (!current) return session_fail(std::move(current.error()));
    if (!*current) return session_fail(kNotAuthenticated);
    if ((*current)->role != "root") return session_fail("impersonate-needs-root");
    // A secondary that is held but inactive passes, and set_impersonation later replaces it.
    if (dual.secondary_active()) return session_fail("impersonate-root-secondary");
    // No second identity is active, so this is the root's own token.
    auto root = dual.primary(app);
    if (!root) return session_fail(kNotAuthenticated);

    auto token = impersonate_request(client, root->token, user_id, database_name);
    if (!token) return std::unexpected(std::move(token.error()));
    auto session = session_for_token(client, *token, username, database_name);
    {
        auto lk = dual.switch_lock();
        // Fails if a secondary became active while the request ran. The empty password goes with
        // the impersonated flag: there is none to sign this identity in with again.
        if (auto r = dual.set_impersonation((*current)->role, SecondaryIdentity{*token, session, "", true}); !r)
            return session_fail(std::move(r.error()));
        client.set_token(*token);
    }
    logf("[dual] sessão em nome de {} ({})", session.username, session.role);
    return session;
}

SessionResult<SessionInfo> end_impersonation(api::RestClient& client, DualState& dual, fw::App& app) {
    {
        auto lk = dual.switch_lock();
        // Checked first, so a paired sign-in is turned away before the credential store is read.
        if (!dual.secondary_impersonated()) return session_fail("dual-not-impersonated");
        // Without the root's token the impersonation stays: ending it would
        // leave the client sending a token of an identity no longer held.
        auto primary = dual.primary(app);
        if (!primary) return session_fail(kNotAuthenticated);
        if (auto r = dual.clear_impersonation(); !r) return session_fail(std::move(r.error()));
        client.set_token(primary->token);
    }
    return current_session(client, app);
}

}  // namespace kelo::session
