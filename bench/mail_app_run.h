#pragma once
// The application handle of a mail benchmark's run: its own data folder (the
// mail cache and mail.json, removed at the end) and the given accounts saved
// with their password in memory. `ok` is false when saving them failed.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "framework/app.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

struct MailAppRun {
    MailAppRun(std::span<const kelo::model::MailAccount> accounts, const std::string& password) {
        char tmpl[] = "/tmp/kelo-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        kelo::fw::AppServices s;
        s.data_dir = dir;
        s.credentials = kelo::platform::make_memory_credential_store();
        kelo::platform::SettingsStores::Options opts;
        opts.autosave = std::nullopt;
        s.stores = std::make_shared<kelo::platform::SettingsStores>(dir, opts);
        app = std::make_unique<kelo::fw::App>(std::move(s));
        for (const auto& a : accounts)
            ok = ok &&
                 kelo::mail::update_mail_accounts(app->stores(),
                                                  [&](auto& list) { kelo::mail::upsert_account(list, a); }) &&
                 kelo::mail::store_account_secret(app->credentials(), a.id, password);
    }
    ~MailAppRun() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    MailAppRun(const MailAppRun&) = delete;
    MailAppRun& operator=(const MailAppRun&) = delete;

    std::filesystem::path dir;
    std::unique_ptr<kelo::fw::App> app;
    kelo::mail::MailState state;
    kelo::mail::MailSignInState signin{{"client-1", "https://127.0.0.1:1/a", "https://127.0.0.1:1/t"},
                                       kelo::signin::GoogleEndpoints{}};
    bool ok = true;
};
