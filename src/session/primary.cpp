/*
 * Signs the primary identity in and out, refreshes it, moves it between databases and renews its
 * token. Sign-in, tenant moves and silent renewal first offer the work to reauth_secondary, and
 * carry on with the primary only when that returns no result; refresh and theme changes likewise
 * try the active secondary first. The primary path opens the session store, makes its requests
 * without the switch lock, then commits token and document together through commit_primary. Since
 * the session can change during a request, the callbacks that edit the document compare it with
 * what was read earlier and decline if it differs.
 */
#include "session/primary.h"

#include "api/rest_client.h"
#include "core/log.h"
#include "framework/app.h"
#include "platform/settings_store.h"
#include "session/backend.h"
#include "session/reauth.h"
#include "session/store.h"

namespace kelo::session {

// Shown when move_to_tenant's commit is declined because the recorded user is no longer the one it
// started with.
const char* const kSessionChangedDuringSwitch =
    "A sessão mudou durante a troca de empresa (outro usuário entrou ou saiu). Tente de novo.";

namespace {

using Json = nlohmann::json;

// The token the primary identity acts with.
std::optional<std::string> primary_token(api::RestClient& client, DualState& dual, fw::App& app) {
    // Falls back to the client's own token when no credential is held or the credential store
    // could not be read.
    if (auto cred = dual.primary(app)) return cred->token;
    return client.token();
}

// Both fields must match: the same user having moved from "a" to "b" already counts as another
// session.
bool same_primary(const Json& doc, const std::string& username, const std::string& database) {
    auto now = session_from_document(doc);
    return now.username == username && now.database == database;
}

// The answer of POST /me/session for `database`, or of the re-login with
// the cached password where that is the way in.
SessionResult<Json> tenant_answer(api::RestClient& client, DualState& dual, fw::App& app, const std::string& username,
                                  const std::string& database) {
    // The central database is not entered through /me/session; it takes a full login with the
    // cached password.
    if (database == kCentralDatabase) {
        logf("[switch_tenant] banco central do root -> re-login com senha");
        return relogin_with_cached_password(client, app, username, database);
    }
    logf("[switch_tenant] POST /me/session db={}", database);
    // Sent with the primary's token explicitly, not with whichever token the client holds at that
    // moment.
    auto holder = client.with_token(primary_token(client, dual, app));
    auto answer = holder.post_json("/me/session", Json{{"data_unit_name", database}});
    if (answer) return std::move(*answer);
    // Only a refused token leads to the password login; another failure, such as a server error,
    // goes back to the caller as it is.
    if (answer.error().kind != api::RestErrorKind::Unauthorized) return request_failed(std::move(answer.error()));
    logf("[switch_tenant] /me/session: {} -> re-login com senha", error_excerpt(answer.error()));
    return relogin_with_cached_password(client, app, username, database);
}

// Writes the fetched record into the store under the switch lock unless a
// sign-in or company switch replaced the session it was read for; true
// when it was written.
Result<bool> store_refreshed(DualState& dual, fw::App& app, platform::SettingsStore& store, const SessionInfo& was,
                             const FetchedSession& fetched) {
    bool applied = false;
    // Held across the document update and the root flag below, so that no identity switch made
    // under this lock falls between them.
    auto lk = dual.switch_lock();
    auto saved = store.update([&](Json& doc) {
        // A tenant switch or sign-in that landed meanwhile wins: its data
        // is never mixed with this older answer.
        if (!same_primary(doc, was.username, was.database)) return;
        write_fetched_keys(doc, fetched.session);
        applied = true;
    });
    if (applied) {
        // Writes to the credential store only when the root flag changed, not on each refresh, and
        // keeps the token now held instead of the one the fetch used.
        if (auto cred = dual.primary(app); cred && cred->root != fetched.root)
            dual.put_primary(app, {cred->token, fetched.root});
    }
    if (!saved) return fail(saved.error());
    return applied;
}

}  // namespace

SessionResult<SessionInfo> sign_in(const std::string& username, const std::string& password,
                                   const std::string& database, api::RestClient& client, DualState& dual,
                                   fw::App& app) {
    // Three outcomes: an error ends the sign-in, a session means the second identity was signed in
    // and the primary stays as it is, and an empty value means the primary path below applies.
    auto renewed = reauth_secondary(client, dual, app, database, password);
    if (!renewed) return std::unexpected(std::move(renewed.error()));
    if (*renewed) return std::move(**renewed);

    logf("[login] POST /login user={} db={}", username, database);
    // Opened before the request, so a store that cannot be opened fails the sign-in before the
    // password is sent.
    auto store = open_session_store(app);
    if (!store) return session_fail(std::move(store.error()));
    auto answer = sign_in_request(client, username, password, database);
    if (!answer) {
        logf("[login] FAIL HTTP/parse: {}", session_error_text(answer.error()));
        return std::unexpected(std::move(answer.error()));
    }
    auto token = access_token_of(*answer);
    if (!token) {
        auto body = answer_excerpt(*answer);
        logf("[login] FAIL no access_token in response. Body: {}", body);
        return session_fail("Login response sem access_token. Body: " + body);
    }
    // Logs the length only; the token itself must stay out of the log.
    logf("[login] OK token len={}", token->size());
    // Saved once a token shows the password was accepted. Moving to the central database and
    // renew_with_cached_password both depend on this copy.
    save_cached_password(app, username, password);

    auto holder = client.with_token(*token);
    auto fetched = fetch_session(holder, username, database);
    const std::string base_url = client.base_url();
    // commit_primary gets the token, the root flag and a callback that edits the document and says
    // whether to go on. This one returns true unconditionally, because a fresh sign-in replaces
    // whichever user was recorded.
    auto committed = commit_primary(client, dual, app, **store, {*token, fetched.root, [&](Json& doc) {
                                                                     doc[keys::kApiUrl] = base_url;
                                                                     doc[keys::kUsername] = username;
                                                                     doc[keys::kDatabase] = database;
                                                                     write_fetched_keys(doc, fetched.session);
                                                                     return true;
                                                                 }});
    if (!committed) return session_fail(std::move(committed.error()));
    return std::move(fetched.session);
}

SessionResult<SessionInfo> refresh_user(api::RestClient& client, DualState& dual, fw::App& app) {
    if (!client.is_authenticated()) return session_fail(kNotAuthenticated);

    // With a second identity in use, only its in-memory record is refreshed; the session document
    // belongs to the primary and is left alone.
    if (auto ticket = dual.active_ticket()) {
        auto holder = client.with_token(ticket->jwt);
        auto fetched = fetch_session(holder, ticket->username, ticket->database);
        // A failed read keeps the record as it is.
        if (fetched.failure) return request_failed(std::move(*fetched.failure));
        // The result is not examined: if the ticket is outdated by now, the stored record stays
        // and the caller still gets the session that was fetched.
        dual.replace_active_session(ticket->serial, ticket->database, fetched.session);
        return std::move(fetched.session);
    }

    auto store = open_session_store(app);
    if (!store) return session_fail(std::move(store.error()));
    // Taken before the request, as store_refreshed compares the document with this user and
    // database afterwards.
    const auto stored = session_from_document((*store)->snapshot());
    auto holder = client.with_token(primary_token(client, dual, app));
    auto fetched = fetch_session(holder, stored.username, stored.database);
    if (fetched.failure) return request_failed(std::move(*fetched.failure));

    auto applied = store_refreshed(dual, app, **store, stored, fetched);
    if (!applied) return session_fail(std::move(applied.error()));
    if (*applied) return std::move(fetched.session);
    // The answer was not stored because the session changed meanwhile. Having asked for "a" when
    // the document now says "b", the caller gets the current session instead of the stale one.
    auto current = load_session(client, app);
    if (!current) return session_fail(std::move(current.error()));
    if (!*current) return session_fail(kNotAuthenticated);
    return std::move(**current);
}

SessionResult<SessionInfo> move_to_tenant(const std::string& database, api::RestClient& client, DualState& dual,
                                          fw::App& app) {
    // The nullopt stands for the password: a tenant move has none from the user, unlike sign_in.
    auto renewed = reauth_secondary(client, dual, app, database, std::nullopt);
    if (!renewed) return std::unexpected(std::move(renewed.error()));
    if (*renewed) return std::move(**renewed);

    auto store = open_session_store(app);
    if (!store) return session_fail(std::move(store.error()));
    auto username = string_key((*store)->snapshot(), keys::kUsername);
    if (!username) return session_fail(kNotAuthenticated);

    auto answer = tenant_answer(client, dual, app, *username, database);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto token = access_token_of(*answer);
    if (!token) {
        auto body = answer_excerpt(*answer);
        logf("[switch_tenant] FAIL no access_token. Body: {}", body);
        return session_fail("Switch sem access_token. Body: " + body);
    }

    auto holder = client.with_token(*token);
    auto fetched = fetch_session(holder, *username, database);
    auto committed = commit_primary(client, dual, app, **store, {*token, fetched.root, [&](Json& doc) {
                                                                     // Compares the user only, since the database is what
                                                                     // this call changes. A sign-out also declines the
                                                                     // commit, because the missing key reads as nullopt
                                                                     // and differs from the name held here.
                                                                     if (string_key(doc, keys::kUsername) != username)
                                                                         return false;
                                                                     doc[keys::kDatabase] = database;
                                                                     write_fetched_keys(doc, fetched.session);
                                                                     return true;
                                                                 }});
    if (!committed) return session_fail(std::move(committed.error()));
    // A commit without error can still hold false, meaning the callback declined and the document
    // kept its contents.
    if (!*committed) return session_fail(kSessionChangedDuringSwitch);
    logf("[switch_tenant] OK -> {}", database);
    return std::move(fetched.session);
}

Result<void> keep_ui_theme(const std::string& theme, DualState& dual, fw::App& app) {
    // True means the secondary took the theme in memory; otherwise it goes into the primary's
    // document.
    if (dual.set_active_theme(theme)) return {};
    auto store = open_session_store(app);
    if (!store) return fail(store.error());
    auto saved = (*store)->update([&](Json& doc) { doc[keys::kUiTheme] = theme; });
    if (!saved) return fail(saved.error());
    return {};
}

Result<void> sign_out(api::RestClient& client, DualState& dual, fw::App& app, const std::function<void()>& stop) {
    {
        // Token, second identity and primary credential go under one hold of the switch lock, so a
        // command that takes it finds either all of them or none. The lock is released before stop
        // runs, which lets that callback take it.
        auto lk = dual.switch_lock();
        client.clear_token();
        dual.clear_secondary();
        dual.clear_primary(app);
    }
    if (stop) stop();

    auto store = open_session_store(app);
    if (!store) return fail(store.error());
    // Must come before the keys are erased, because the user name is what finds the cached
    // password.
    if (auto username = string_key((*store)->snapshot(), keys::kUsername)) delete_cached_password(app, *username);
    auto saved = (*store)->update([](Json& doc) {
        // keys::kApiUrl is not in the list, so the server address outlives the sign-out. Erasing a
        // key that is absent does nothing.
        for (const char* key : {keys::kLegacyJwt, keys::kUsername, keys::kDatabase, keys::kUserId, keys::kUiTheme,
                                keys::kTenants, keys::kRole, keys::kAllowedApps})
            doc.erase(key);
    });
    if (!saved) return fail(saved.error());
    return {};
}

SessionResult<void> renew_with_cached_password(api::RestClient& client, DualState& dual, fw::App& app) {
    // Neither a database nor a password is given, as this renewal has no new input from the user.
    auto renewed = reauth_secondary(client, dual, app, std::nullopt, std::nullopt);
    if (!renewed) return std::unexpected(std::move(renewed.error()));
    if (*renewed) return {};

    auto store = open_session_store(app);
    if (!store) return session_fail(std::move(store.error()));
    const auto doc = (*store)->snapshot();
    auto username = string_key(doc, keys::kUsername);
    if (!username) return session_fail("not-authenticated");
    auto database = string_key(doc, keys::kDatabase);
    if (!database) return session_fail("not-authenticated");
    // Without a cached password nothing is sent, and the caller gets a code of its own for that
    // case.
    auto password = cached_password(app, *username);
    if (!password) return session_fail("no-cached-password");

    logf("[silent_reauth] POST /login user={} db={}", *username, *database);
    auto answer = sign_in_request(client, *username, *password, *database);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto token = access_token_of(*answer);
    if (!token) {
        logf("[silent_reauth] FAIL no access_token in response");
        return session_fail("no-access-token");
    }
    logf("[silent_reauth] OK token len={}", token->size());

    auto cred = dual.primary(app);
    // No session is fetched here, so the known root flag is carried over, or false when no
    // credential is held. The callback edits nothing and only confirms that user and database are
    // still those the login was made for.
    auto committed =
        commit_primary(client, dual, app, **store, {*token, cred && cred->root, [&](Json& d) {
                                                        // Another sign-in or tenant switch meanwhile brought its own
                                                        // token.
                                                        return string_key(d, keys::kUsername) == username &&
                                                               string_key(d, keys::kDatabase) == database;
                                                    }});
    if (!committed) return session_fail(std::move(committed.error()));
    // Reached after a declined commit as well: the session that replaced this one has its own
    // token, so there is nothing left to renew.
    return {};
}

}  // namespace kelo::session
