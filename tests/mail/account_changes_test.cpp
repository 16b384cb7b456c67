// Saving, deleting and testing mail accounts against a real Dovecot and the
// aiosmtpd sink: the stored secret follows only the same servers, a failed
// write puts everything back, a delete clears all that is kept for the
// account.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"
#include "mail/accounts/account_changes.h"
#include "mail/accounts/account_check.h"
#include "mail/cache/cache_summaries.h"
#include "mail/mail_fixture.h"
#include "mail/mailbox/account_steps.h"
#include "mail/mailbox/inbox_marks.h"
#include "mail/mailbox/mailbox_reads.h"
#include "model/mail_presets.h"

using namespace kelo;
using namespace std::chrono_literals;

namespace {

const std::string kPassword = test::DovecotServer::kPassword;

class AccountChanges : public test::MailAppSuite {
protected:
    test::ScopedEnv curl_trust_{"CURL_CA_BUNDLE", test::shared_test_ca().ca_file.c_str()};

    Result<model::MailAccount> save(const model::MailAccountInput& in) {
        return mail::save_account(app_.app(), state_, signin_, in);
    }
    Result<void> remove(const std::string& id) { return mail::delete_account(app_.app(), state_, signin_, id); }
    // The store's lock file replaced by a folder: every write of mail.json fails.
    void break_mail_json_writes(bool broken) {
        auto lock = app_.data_dir() / "mail.json.lock";
        std::filesystem::remove_all(lock);
        if (broken) std::filesystem::create_directory(lock);
    }
    // A watcher on the account's INBOX and its mark, as a new-mail check leaves them.
    void watch(const model::MailAccount& a) {
        auto inputs = mail::account_run_inputs(app_.app(), signin_, {a});
        ASSERT_TRUE(inputs[0].credential) << inputs[0].credential.error();
        std::lock_guard check(state_.check_lock);
        state_.watchers.ensure(a, *inputs[0].credential, [] {});
        state_.watched_ids.insert(a.id);
        ASSERT_TRUE(mail::update_inbox_marks(app_.app().stores(), [&](mail::InboxMarks& m) { m[a.id] = {1, 1}; }));
    }
};

TEST_F(AccountChanges, SaveKeepsOrReplacesTheSecretOnlyForTheSameServers) {
    auto base = add_account("conta-1", 0, false);

    // A blank id is a new account with a fresh id and its password.
    auto fresh = base;
    fresh.id = "  ";
    fresh.email = "  novo@exemplo.com.br ";
    auto made = save(input(fresh, "senha-nova"));
    ASSERT_TRUE(made) << made.error();
    std::string id = made->id;
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(made->email, "novo@exemplo.com.br");
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1", id}));
    EXPECT_EQ(secret(id), "senha-nova");

    auto same = fresh;
    same.id = id;
    same.label = "Casa";
    ASSERT_TRUE(save(input(same)));
    EXPECT_EQ(secret(id), "senha-nova");
    EXPECT_EQ((*mail::find_mail_account(app_.app().stores(), id)).label, "Casa");

    // The stored password never follows the form to another server or user.
    struct Case {
        const char* what;
        void (*change)(model::MailAccount&);
    };
    const Case moved[] = {
        {"imap host", [](model::MailAccount& a) { a.imap.host = "imap.outro.com.br"; }},
        {"imap port", [](model::MailAccount& a) { a.imap.port = 1993; }},
        {"imap security", [](model::MailAccount& a) { a.imap.security = model::MailSecurity::start_tls; }},
        {"smtp host", [](model::MailAccount& a) { a.smtp.host = "smtp.outro.com.br"; }},
        {"smtp port", [](model::MailAccount& a) { a.smtp.port = 587; }},
        {"smtp security", [](model::MailAccount& a) { a.smtp.security = model::MailSecurity::start_tls; }},
        {"user", [](model::MailAccount& a) { a.username = "outra"; }},
    };
    for (const auto& c : moved) {
        auto changed = same;
        c.change(changed);
        auto r = save(input(changed, ""));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), "Informe a senha da conta.") << c.what;
        EXPECT_EQ((*mail::find_mail_account(app_.app().stores(), id)).imap, same.imap) << c.what;
        ASSERT_TRUE(save(input(changed, "outra-senha"))) << c.what;
        ASSERT_TRUE(save(input(same, "senha-nova"))) << c.what;
    }

    auto unknown = same;
    unknown.id = "ninguem";
    auto no_at = fresh;
    no_at.email = "sem-arroba";
    const std::pair<model::MailAccountInput, std::string> refused[] = {
        {input(unknown, "x"), "Conta de e-mail não encontrada."},
        {input(no_at, "x"), "Informe um e-mail válido (com @)."},
        {input(fresh), "Informe a senha da conta."},
    };
    for (const auto& [in, text] : refused) {
        auto r = save(in);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1", id}));
}

TEST_F(AccountChanges, SaveThatCannotWriteTheFilePutsTheSecretBack) {
    auto a = add_account("conta-1");
    break_mail_json_writes(true);
    auto r = save(input(a, "trocada"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Não consegui gravar as contas de e-mail: ")) << r.error();
    EXPECT_EQ(secret("conta-1"), kPassword);

    auto fresh = a;
    fresh.id = "";
    ASSERT_FALSE(save(input(fresh, "nova")));
    break_mail_json_writes(false);
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1"}));
}

TEST_F(AccountChanges, MicrosoftSignInIsTakenOnceBySave) {
    signin::PendingSignIn done{"refresh-1", "access-1", std::chrono::steady_clock::now() + 1h, "ana@empresa.com.br",
                               "Ana"};
    auto session = signin_.microsoft.pending().complete(done);
    model::MailAccount account;
    account.id = "";
    account.email = "ana@empresa.com.br";
    account.auth = model::MailAuth::oauth_microsoft;
    model::MailAccountInput in{account, std::nullopt, session};
    auto saved = save(in);
    ASSERT_TRUE(saved) << saved.error();
    std::string id = saved->id;
    EXPECT_EQ(secret(id), "refresh-1");
    EXPECT_EQ(saved->imap, model::office365_preset().imap);
    EXPECT_EQ(signin_.microsoft.token_state_for(id, "outro")->refresh_token, "refresh-1");
    EXPECT_EQ(save(in).error(), "O login com Microsoft expirou; clique em “Entrar com Microsoft” de novo.");
}

TEST_F(AccountChanges, DeleteClearsEverythingKeptForTheAccount) {
    auto one = add_account("conta-1");
    auto two = add_account("conta-2");
    ASSERT_TRUE(mail::list_folders(app_.app(), state_, signin_, "conta-1"));
    watch(one);
    watch(two);
    EXPECT_TRUE(state_.watchers.watching("conta-1"));
    ASSERT_EQ(mail::load_inbox_marks(app_.app().stores())->count("conta-1"), 1u);

    auto gone = remove("conta-1");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-2"}));
    EXPECT_EQ(secret("conta-1"), std::nullopt);
    EXPECT_FALSE(state_.watchers.watching("conta-1"));
    EXPECT_TRUE(state_.watchers.watching("conta-2"));
    auto marks = mail::load_inbox_marks(app_.app().stores());
    EXPECT_EQ(marks->count("conta-1"), 0u);
    EXPECT_EQ(marks->count("conta-2"), 1u);
    auto cache = mail::app_cache(app_.app(), state_);
    ASSERT_TRUE(cache);
    auto folders =
        mail::run_cache_task(cache, [](mail::MailCache& c) { return mail::cache_get_folders(c, "conta-1"); });
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, std::nullopt);

    // An id no account has is no failure; a file that cannot be written is.
    EXPECT_TRUE(remove("ninguem"));
    break_mail_json_writes(true);
    EXPECT_TRUE(remove("conta-2").error().starts_with("Não consegui gravar as contas de e-mail: "));
    break_mail_json_writes(false);
    EXPECT_EQ(secret("conta-2"), kPassword);
}

TEST_F(AccountChanges, RacingSavesAndDeletesLoseNothing) {
    std::vector<model::MailAccount> old;
    for (int i = 0; i < 4; ++i) old.push_back(add_account("velha-" + std::to_string(i)));
    std::vector<std::string> saved(6);
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            auto a = old[0];
            a.id = "";
            a.email = "nova" + std::to_string(i) + "@exemplo.com.br";
            auto r = save(input(a, "senha-" + std::to_string(i)));
            if (r) saved[i] = r->id;
        });
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { (void)remove(old[i].id); });
    for (auto& t : threads) t.join();

    auto now = ids();
    std::sort(now.begin(), now.end());
    auto expected = saved;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(now, expected);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(secret(saved[i]), "senha-" + std::to_string(i));
    for (const auto& a : old) EXPECT_EQ(secret(a.id), std::nullopt);
}

TEST_F(AccountChanges, TestUsesTheStoredPasswordOnlyForTheSameServers) {
    test::SmtpSink sink(test::smtp_sink_script(), {.mode = "tls", .password = kPassword});
    auto a = add_account("conta-1");
    a.smtp.port = static_cast<std::uint16_t>(sink.port());
    ASSERT_TRUE(mail::update_mail_accounts(app_.app().stores(), [&](auto& l) { mail::upsert_account(l, a); }));
    auto test = [&](model::MailAccountInput in) { return mail::test_account(app_.app(), signin_, in); };

    auto fresh = a;
    fresh.id = " ";
    auto typed = test(input(fresh, kPassword));
    EXPECT_TRUE(typed) << typed.error();
    auto stored = test(input(a));
    ASSERT_TRUE(stored) << stored.error();

    auto unknown = a;
    unknown.id = "ninguem";
    auto elsewhere = a;
    elsewhere.smtp.port = static_cast<std::uint16_t>(dead_port());
    auto wrong = test(input(a, "errada"));
    ASSERT_FALSE(wrong);
    auto lines = wrong.error();
    EXPECT_TRUE(lines.starts_with("IMAP (entrada): ")) << lines;
    EXPECT_NE(lines.find("\nSMTP (saída): "), std::string::npos) << lines;

    const std::pair<model::MailAccountInput, std::string> refused[] = {
        {input(fresh), "Informe a senha da conta."},
        {input(elsewhere), "Informe a senha da conta."},
        {input(unknown), "Informe a senha da conta."},
    };
    for (const auto& [in, text] : refused) EXPECT_EQ(test(in).error(), text);
    mail::delete_account_secret(app_.app().credentials(), "conta-1");
    EXPECT_EQ(test(input(a)).error(), "A senha desta conta não está no chaveiro; edite a conta e informe a senha.");
    auto half = test(input(elsewhere, kPassword));
    ASSERT_FALSE(half);
    EXPECT_TRUE(half.error().starts_with("SMTP (saída): ")) << half.error();
}

}  // namespace
