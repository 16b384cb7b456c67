// The steps a mail operation of one account takes, against a real Dovecot:
// the account's secret is read from the credential store only when a
// session has to be opened, and a secret that cannot be read then is
// answered as it is, never from the cache.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fakes/dovecot_suite.h"
#include "fakes/temp_dir.h"
#include "framework/app.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "mail/answer_text.h"
#include "mail/mail_state.h"
#include "mail/mailbox/mailbox_reads.h"
#include "mail/mailbox/unified_inbox.h"
#include "mail/signin_state.h"
#include "mail/test_account.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

using namespace kelo;

namespace {

constexpr const char* kNoSecret = "A senha desta conta não está no chaveiro; edite a conta e informe a senha.";

// The in-memory store, counting the reads of each mail account's secret.
class CountingCredentials final : public platform::CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
        if (service == mail::kMailSecretService) ++reads;
        return inner_->get(service, account);
    }
    Result<void> set(const std::string& service, const std::string& account, const std::string& secret) override {
        return inner_->set(service, account, secret);
    }
    Result<void> remove(const std::string& service, const std::string& account) override {
        return inner_->remove(service, account);
    }
    bool available() override { return inner_->available(); }

    std::atomic<int> reads{0};

private:
    std::shared_ptr<platform::CredentialStore> inner_ = platform::make_memory_credential_store();
};

class AccountSteps : public test::DovecotSuite {
protected:
    void SetUp() override {
        DovecotSuite::SetUp();
        fw::AppServices s;
        s.data_dir = dir_.path();
        s.credentials = credentials_;
        platform::SettingsStores::Options opts;
        opts.autosave = std::nullopt;
        s.stores = std::make_shared<platform::SettingsStores>(dir_.path(), opts);
        app_ = std::make_unique<fw::App>(std::move(s));
    }

    void add_account(const std::string& id) {
        auto a = test::loopback_account(server_->imaps_port(), model::MailSecurity::tls, id);
        a.smtp = {"127.0.0.1", 2525, model::MailSecurity::tls};
        ASSERT_TRUE(mail::update_mail_accounts(app_->stores(), [&](auto& list) { mail::upsert_account(list, a); }));
        ASSERT_TRUE(mail::store_account_secret(*credentials_, id, test::DovecotServer::kPassword));
    }
    Result<std::vector<model::MailFolder>> folders(const std::string& id) {
        return test::answer_text(mail::list_folders(*app_, state_, signin_, id));
    }

    test::TempDir dir_;
    std::shared_ptr<CountingCredentials> credentials_ = std::make_shared<CountingCredentials>();
    std::unique_ptr<fw::App> app_;
    mail::MailState state_;
    mail::MailSignInState signin_{{"client-1", "https://127.0.0.1:1/a", "https://127.0.0.1:1/t"},
                                  signin::GoogleEndpoints{}};
};

TEST_F(AccountSteps, ACachedSessionServesWithoutReadingTheSecret) {
    add_account("conta-1");
    add_account("conta-2");
    credentials_->reads = 0;

    auto first = folders("conta-1");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(credentials_->reads, 1) << "the first operation opens the session";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(folders("conta-1"));
    auto page = test::answer_text(mail::list_messages(*app_, state_, signin_, "conta-1", "INBOX", 0, 10));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(credentials_->reads, 1) << "operations on the cached session read no secret";

    // The unified inbox opens only the account without a session.
    auto unified = mail::list_unified_inbox(*app_, state_, signin_, 10);
    ASSERT_TRUE(unified);
    EXPECT_TRUE(unified->errors.empty()) << unified->errors.front().message;
    EXPECT_EQ(credentials_->reads, 2);

    // A session that has to be opened again reads the secret again.
    state_.sessions.remove("conta-1");
    ASSERT_TRUE(folders("conta-1"));
    EXPECT_EQ(credentials_->reads, 3);
}

TEST_F(AccountSteps, AMissingSecretIsAnsweredAsItIsNotFromTheCache) {
    add_account("conta-1");
    ASSERT_TRUE(folders("conta-1"));  // stored in the cache
    state_.sessions.remove("conta-1");
    mail::delete_account_secret(*credentials_, "conta-1");

    auto listed = folders("conta-1");
    ASSERT_FALSE(listed) << listed->size() << " folders served";
    EXPECT_EQ(listed.error(), kNoSecret);
    auto page = test::answer_text(mail::list_messages(*app_, state_, signin_, "conta-1", "INBOX", 0, 10));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), kNoSecret);

    // An unknown account is refused before anything else.
    EXPECT_EQ(folders("ninguem").error(), "Conta de e-mail não encontrada.");
}

}  // namespace
