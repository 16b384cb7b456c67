#include "session/store.h"

#include "api/rest_client.h"
#include "core/log.h"
#include "framework/app.h"
#include "net/url.h"
#include "platform/settings_store.h"

namespace kelo::session {

Result<std::shared_ptr<platform::SettingsStore>> open_session_store(fw::App& app) {
    return app.stores().load(kSessionStore);
}

Result<void> restore_session(fw::App& app) {
    auto store = open_session_store(app);
    if (!store) return fail(store.error());
    auto client = app.try_state<api::RestClient>();
    auto dual = app.try_state<DualState>();
    auto doc = (*store)->snapshot();

    std::optional<std::string> token;
    if (auto legacy = string_key(doc, keys::kLegacyJwt)) {
        // An older version kept the token in the file: move it to the
        // credential store, and out of the file once the store has it.
        token = legacy;
        PrimaryCredential cred{*legacy, false};
        bool kept = dual && dual->put_primary(app, cred);
        if (kept) {
            auto r = (*store)->update([](nlohmann::json& d) { d.erase(keys::kLegacyJwt); });
            if (!r) logf("[session] o token antigo continua em {}: {}", kSessionStore, r.error());
        } else if (dual) {
            dual->adopt_primary(std::move(cred));
        }
    } else if (dual) {
        if (auto cred = dual->primary(app)) token = cred->token;
    }
    // Set here, before the window opens, so the first command already sees
    // the restored session.
    if (client && token) client->set_token(*token);
    // The stored base URL passes the check of a new one: a file edited by
    // hand (or by anyone else) must not send the token in the clear.
    if (auto url = string_key(doc, keys::kApiUrl); client && url) {
        if (net::is_secure_url(*url))
            client->set_base_url(*url);
        else
            logf("[session] endereço do servidor em {} recusado (não é https nem deste computador); usando {}",
                 kSessionStore, client->base_url());
    }
    return {};
}

Result<std::optional<SessionInfo>> load_session(api::RestClient& client, fw::App& app) {
    if (!client.is_authenticated()) return std::optional<SessionInfo>();
    auto dual = app.try_state<DualState>();
    if (dual) {
        if (auto s = dual->active_session()) {
            // The second identity's record came from the back end in this run.
            if (refresh_role(*s, s->role == "root")) dual->set_active_role(s->role);
            return s;
        }
    }
    auto store = open_session_store(app);
    if (!store) return fail(store.error());
    // Root rights come from what the back end said, never from the file.
    bool root = false;
    if (dual) {
        if (auto cred = dual->primary(app)) root = cred->root;
    }
    SessionInfo s = session_from_document((*store)->snapshot());
    if (!refresh_role(s, root)) return std::optional(std::move(s));
    // Re-derive from the file as it is at the write, so a change that landed
    // in between is not overwritten with a role made for older data.
    auto saved = (*store)->update([&](nlohmann::json& doc) {
        s = session_from_document(doc);
        refresh_role(s, root);
        doc[keys::kRole] = s.role;
    });
    if (!saved) return fail(saved.error());
    return std::optional(std::move(s));
}

std::optional<std::string> current_user_id(fw::App& app) {
    if (auto dual = app.try_state<DualState>()) {
        if (auto s = dual->active_session()) return s->user_id;
    }
    auto store = open_session_store(app);
    if (!store) return std::nullopt;
    return string_key((*store)->snapshot(), keys::kUserId);
}

std::optional<std::string> stored_primary_jwt(fw::App& app) {
    auto dual = app.try_state<DualState>();
    if (!dual) return std::nullopt;
    auto cred = dual->primary(app);
    if (!cred) return std::nullopt;
    return cred->token;
}

Result<bool> commit_primary(api::RestClient& client, DualState& dual, fw::App& app, platform::SettingsStore& store,
                            PrimaryUpdate update) {
    auto lk = dual.switch_lock();
    bool applied = true;
    auto saved = store.update([&](nlohmann::json& doc) {
        applied = update.write(doc);
        if (applied) doc.erase(keys::kLegacyJwt);
    });
    if (!applied) return false;
    dual.put_primary(app, {update.token, update.root});
    if (!dual.secondary_active()) client.set_token(update.token);
    if (!saved) return fail(saved.error());
    return true;
}

}  // namespace kelo::session
