#include "demo_seed.h"

#include <stdexcept>
#include <nlohmann/json.hpp>

#include "calendar/profile.h"
#include "commands/provider.h"
#include "demo_calendar.h"
#include "fakes/dovecot_server.h"
#include "fakes/kelo_backend_session.h"
#include "fakes/radicale_server.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "platform/credential_store.h"
#include "platform/data_dir.h"
#include "platform/settings_store.h"

namespace kelo::demo {

namespace {

template <typename T>
void must(const Result<T>& r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
}

model::MailAccount demo_account(const DemoServers& servers) {
    model::MailAccount a;
    a.id = kDemoMailAccountId;
    a.label = "Demonstração";
    a.display_name = "Ana Souza";
    a.email = "ana@exemplo.com.br";
    a.username = test::DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(servers.imaps_port), model::MailSecurity::tls};
    a.smtp = {"127.0.0.1", static_cast<std::uint16_t>(servers.smtp_port), model::MailSecurity::tls};
    a.signature = "Ana Souza\nAcme Ltda";
    a.auth = model::MailAuth::password;
    a.notify = true;
    return a;
}

calendar::CalProfile demo_profile() {
    calendar::CalProfile p;
    p.email = test::RadicaleServer::kUser;
    p.shown = {test::RadicaleServer::kUser};
    p.calendar_id = kDedicatedCalendarId;
    p.calendar_name = kDedicatedCalendarName;
    p.mode = "caldav";
    p.mail_account_id = kDemoCalendarSecretId;
    return p;
}

}  // namespace

void seed_app_data(const DemoServers& servers) {
    auto dir = platform::ensure_data_dir();
    must(dir, "data folder");
    auto secrets = platform::make_secret_service_store();
    if (!secrets->available()) throw std::runtime_error(platform::kCredentialStoreUnavailable);
    platform::SettingsStores stores(*dir, {.autosave = std::nullopt});

    must(mail::save_mail_accounts(stores, {demo_account(servers)}), "mail account");
    must(mail::store_account_secret(*secrets, kDemoMailAccountId, test::DovecotServer::kPassword), "mail password");

    auto key = calendar::cal_profile_key("acme_db", test::SessionBackend::kBiaId);
    must(key, "calendar profile key");
    must(calendar::write_cal_profile(stores, *key, demo_profile()), "calendar profile");
    must(mail::store_account_secret(*secrets, kDemoCalendarSecretId, test::RadicaleServer::kPassword),
         "calendar password");

    // The page's own settings file keeps the provider without its key; the
    // key is the keyring's.
    auto settings = stores.load("settings.json");
    must(settings, "settings.json");
    must((*settings)->update([](nlohmann::json& doc) {
        doc["providerConfig"] = {{"type", "anthropic_api"}, {"model", kDemoModel}};
    }),
         "provider settings");
    must(secrets->set(std::string(commands::kProviderKeyService), "anthropic_api", servers.model_key), "model key");
}

}  // namespace kelo::demo
