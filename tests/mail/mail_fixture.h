#pragma once
// The mail tests' setting: an application handle with its own data
// folder and an in-memory credential store, the mail and sign-in states, and
// a loopback Dovecot (started once per suite) that the stored accounts
// point at.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/dovecot_suite.h"
#include "fakes/free_port.h"
#include "fakes/test_app.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "mail/test_account.h"

namespace kelo::test {

// The error text of a command that should have failed.
inline std::string failure(const Result<nlohmann::ordered_json>& r) {
    return r ? "(sem erro: " + r->dump() + ")" : r.error();
}

class MailAppSuite : public DovecotSuite {
protected:
    // A password account of DovecotServer::kUser on the TLS port, with its
    // password stored; `port` 0 means the live server.
    model::MailAccount add_account(const std::string& id, int port = 0, bool with_secret = true) {
        model::MailAccount a;
        a.id = id;
        a.label = "Trabalho";
        a.display_name = "Ana Souza";
        a.email = "ana@exemplo.com.br";
        a.username = DovecotServer::kUser;
        a.imap = {"127.0.0.1", static_cast<std::uint16_t>(port ? port : server_->imaps_port()),
                  model::MailSecurity::tls};
        a.smtp = {"127.0.0.1", 2525, model::MailSecurity::tls};
        EXPECT_TRUE(
            mail::update_mail_accounts(app_.app().stores(), [&](auto& list) { mail::upsert_account(list, a); }));
        if (with_secret) {
            EXPECT_TRUE(mail::store_account_secret(app_.app().credentials(), id, DovecotServer::kPassword));
        }
        return a;
    }

    // The account's stored secret (none when there is none).
    std::optional<std::string> secret(const std::string& id) {
        auto s = mail::read_account_secret(app_.app().credentials(), id);
        EXPECT_TRUE(s) << s.error();
        return s ? *s : std::nullopt;
    }
    // The stored accounts' ids, in stored order.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        auto accounts = mail::load_mail_accounts(app_.app().stores());
        EXPECT_TRUE(accounts);
        if (accounts)
            for (const auto& a : *accounts) out.push_back(a.id);
        return out;
    }
    // The form's input for `account`, without a sign-in.
    model::MailAccountInput input(model::MailAccount account, std::optional<std::string> password = std::nullopt) {
        return {std::move(account), std::move(password), std::nullopt};
    }

    // A loopback port where nothing listens.
    static int dead_port() { return free_port(); }

    TestApp app_;
    mail::MailState state_;
    mail::MailSignInState signin_{{"client-1", "https://127.0.0.1:1/a", "https://127.0.0.1:1/t"},
                                  signin::GoogleEndpoints{}};
};

}  // namespace kelo::test
