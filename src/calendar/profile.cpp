#include "calendar/profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "calendar/source_error.h"
#include "calendar/status.h"
#include "json/lookup.h"
#include "mail/accounts/account_secrets.h"
#include "text/unicode_space.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::calendar::CalProfile);

namespace kelo::calendar {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kNotSignedIn = "Entre numa empresa antes de conectar o Google Agenda.";
constexpr std::string_view kColonInIdentity =
    "A empresa ou o usuário desta sessão tem “:” no identificador; não consigo guardar a conexão do Google Agenda.";
constexpr std::string_view kTokenMissing = "A conexão com o Google Agenda não foi encontrada; conecte de novo.";
constexpr std::string_view kAppPasswordMissing = "A senha de app da conta de e-mail não foi encontrada.";

std::string text_at(const Json& doc, std::string_view key) {
    const std::string* text = json::string_member(doc, key);
    return text ? *text : std::string{};
}

Result<std::shared_ptr<platform::SettingsStore>> open_store(platform::SettingsStores& stores) {
    return stores.load(kCalendarStore);
}

// One lock per profile key of one calendar file, for as long as someone holds it.
std::shared_ptr<std::mutex> key_lock(const platform::SettingsStore& store, const std::string& key) {
    static std::mutex mu;
    static std::map<std::string, std::weak_ptr<std::mutex>> locks;
    std::lock_guard lk(mu);
    std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = locks[store.path().string() + '\n' + key];
    auto lock = slot.lock();
    if (!lock) slot = lock = std::make_shared<std::mutex>();
    return lock;
}

std::optional<CalProfile> readable_profile(const Json& value) {
    auto p = json::from_value<CalProfile>(value);
    if (!p) return std::nullopt;
    return std::move(*p);
}

std::optional<CalProfile> profile_in(const Json& doc, const std::string& key) {
    auto it = doc.find(key);
    return it == doc.end() ? std::nullopt : readable_profile(*it);
}

// Puts `profile` under `key` (none: removes it); a value there that does not
// read as a profile is first kept under the first free backup key.
void put_profile(Json& doc, const std::string& key, const std::optional<CalProfile>& profile) {
    auto it = doc.find(key);
    if (profile && it != doc.end() && !readable_profile(*it)) {
        std::string backup = key + ":unreadable";
        for (int n = 2; doc.contains(backup); ++n) backup = fmt::format("{}:unreadable:{}", key, n);
        doc[backup] = *it;
    }
    if (profile)
        doc[key] = json::to_value(*profile);
    else
        doc.erase(key);
}

}  // namespace

Result<CalendarIdentity> calendar_session_identity(platform::SettingsStores& stores) {
    auto store = stores.load(kSessionStore);
    if (!store) return std::unexpected(store.error());
    const Json doc = (*store)->snapshot();
    CalendarIdentity id{text_at(doc, "database"), text_at(doc, "user_id"), {}};
    if (id.database.empty() || id.user_id.empty()) return fail(std::string(kNotSignedIn));
    id.company_name = id.database;
    if (auto tenants = doc.find("accessible_tenants"); tenants != doc.end() && tenants->is_array())
        for (const auto& t : *tenants) {
            if (!t.is_object() || text_at(t, "database_name") != id.database) continue;
            auto name = t.find("name");
            if (name != t.end() && name->is_string() && !text::trim_unicode_space(name->get<std::string>()).empty())
                id.company_name = name->get<std::string>();
            break;
        }
    return id;
}

Result<std::string> cal_profile_key(std::string_view database, std::string_view user_id) {
    if (database.empty() || user_id.empty()) return fail(std::string(kNotSignedIn));
    if (database.find(':') != std::string_view::npos || user_id.find(':') != std::string_view::npos)
        return fail(std::string(kColonInIdentity));
    return fmt::format("{}:{}", database, user_id);
}

Result<LoadedProfile> load_cal_profile(platform::SettingsStores& stores) {
    auto id = calendar_session_identity(stores);
    if (!id) return std::unexpected(id.error());
    auto key = cal_profile_key(id->database, id->user_id);
    if (!key) return std::unexpected(key.error());
    auto profile = read_cal_profile(stores, *key);
    if (!profile) return std::unexpected(profile.error());
    return LoadedProfile{std::move(*key), std::move(id->company_name), std::move(*profile)};
}

Result<std::optional<CalProfile>> read_cal_profile(platform::SettingsStores& stores, const std::string& key) {
    auto store = open_store(stores);
    if (!store) return std::unexpected(store.error());
    auto value = (*store)->get(key);
    if (!value) return std::optional<CalProfile>{};
    return readable_profile(*value);
}

Result<void> update_cal_profile(platform::SettingsStores& stores, const std::string& key,
                                const std::function<Result<void>(std::optional<CalProfile>&)>& change) {
    auto store = open_store(stores);
    if (!store) return std::unexpected(store.error());
    auto lock = key_lock(**store, key);
    std::lock_guard hold(*lock);
    Result<void> changed;
    auto saved = (*store)->update_or_restore([&](Json& doc) {
        auto profile = profile_in(doc, key);
        changed = change(profile);
        if (changed) put_profile(doc, key, profile);
    });
    if (!changed) return changed;
    return saved;
}

Result<void> write_cal_profile(platform::SettingsStores& stores, const std::string& key, const CalProfile& profile) {
    return update_cal_profile(stores, key, [&](std::optional<CalProfile>& p) -> Result<void> {
        p = profile;
        return {};
    });
}

Result<void> delete_cal_profile(platform::SettingsStores& stores, const std::string& key) {
    auto store = open_store(stores);
    if (!store) return std::unexpected(store.error());
    auto lock = key_lock(**store, key);
    std::lock_guard hold(*lock);
    return (*store)->update_or_restore([&](Json& doc) { doc.erase(key); });
}

Result<std::string> read_calendar_token(platform::CredentialStore& secrets, const std::string& key) {
    auto secret = secrets.get(std::string(kCalendarSecretService), key);
    if (!secret)
        return fail(fmt::format("Não consegui ler a autorização do Google Agenda no chaveiro ({}).", secret.error()));
    if (!*secret) return fail(std::string(kTokenMissing));
    return std::move(**secret);
}

Result<void> store_calendar_token(platform::CredentialStore& secrets, const std::string& key,
                                  const std::string& refresh_token) {
    auto r = secrets.set(std::string(kCalendarSecretService), key, refresh_token);
    if (!r) return fail(fmt::format("Não consegui guardar a autorização no chaveiro ({}).", r.error()));
    return {};
}

void delete_calendar_token(platform::CredentialStore& secrets, const std::string& key) {
    (void)secrets.remove(std::string(kCalendarSecretService), key);
}

Result<CalendarCredentials> calendar_credentials(CalState& state, platform::CredentialStore& secrets,
                                                 const std::string& key, const CalProfile& profile) {
    auto& google = *state.google_sign_in;
    if (profile.mode == "caldav") {
        auto connection = caldav_app_password(secrets, profile.email, profile.mail_account_id, state.caldav_base);
        if (!connection) return std::unexpected(connection.error());
        return CalendarCredentials{std::move(*connection)};
    }
    auto token = read_calendar_token(secrets, key);
    if (!token) return std::unexpected(token.error());
    auto token_state = google.token_state_for(key);
    auto client = google.client_or_error();
    if (!client) return std::unexpected(client.error());
    return CalendarCredentials{
        GoogleCalendarCredentials{profile.email, std::move(*token), std::move(token_state), *client}};
}

Result<CalDavConnection> caldav_app_password(platform::CredentialStore& secrets, std::string_view email,
                                             std::string_view mail_account_id, std::string_view base_url) {
    auto secret = mail::read_account_secret(secrets, mail_account_id);
    if (!secret || !*secret) return fail(std::string(kAppPasswordMissing));
    return caldav_client_new(base_url, email, **secret);
}

std::string calendar_auth_error_text(const signin::RefreshError& error) {
    if (error.kind == signin::RefreshError::Kind::Revoked)
        return cal_source_error_text({CalSourceError::Kind::Unauthorized, {}});
    return error.text;
}

model::CalSyncReport calendar_error_report(CalProfile& profile, const std::string& text) {
    profile.last_error = text;
    model::CalSyncReport report;
    report.errors.push_back(text);
    for (const auto& [id, entry] : profile.map) report.synced_event_ids.push_back(id);
    return report;
}

Result<void> set_calendar_shown(platform::SettingsStores& stores, const std::string& calendar_id, bool shown) {
    auto loaded = load_cal_profile(stores);
    if (!loaded) return std::unexpected(loaded.error());
    return update_cal_profile(stores, loaded->key, [&](std::optional<CalProfile>& p) -> Result<void> {
        if (!p) return fail("Conecte o Google Agenda primeiro.");
        std::erase(p->shown, calendar_id);
        if (shown && calendar_id != p->calendar_id) p->shown.push_back(calendar_id);
        return {};
    });
}

Result<model::CalGoogleStatus> disconnect_calendar(platform::SettingsStores& stores, platform::CredentialStore& secrets,
                                                   CalState& state) {
    auto& google = *state.google_sign_in;
    auto loaded = load_cal_profile(stores);
    if (!loaded) return std::unexpected(loaded.error());
    delete_calendar_token(secrets, loaded->key);
    if (auto r = delete_cal_profile(stores, loaded->key); !r) return std::unexpected(r.error());
    google.forget_token_state(loaded->key);
    return not_connected_status(state);
}

}  // namespace kelo::calendar
