// The account commands, the new-mail check with its IDLE watchers, and the
// provider detection, against a real Dovecot, the aiosmtpd sink and dnsmasq.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/mail_accounts.h"
#include "commands/mail_frame.h"
#include "commands/mail_listing.h"
#include "commands/mail_news.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"
#include "mail/cache_summaries.h"
#include "mail/inbox_marks.h"
#include "mail_fixture.h"
#include "model/dnsmasq_server.h"
#include "model/mail_presets.h"

using Json = nlohmann::ordered_json;
using namespace kelo;
using namespace std::chrono_literals;

namespace {

const std::string kPassword = test::DovecotServer::kPassword;

class MailAccounts : public test::MailCommandsSuite {
protected:
    test::ScopedEnv curl_trust_{"CURL_CA_BUNDLE", test::shared_test_ca().ca_file.c_str()};

    std::optional<std::string> secret(const std::string& id) {
        auto s = mail::read_account_secret(app_.app().credentials(), id);
        EXPECT_TRUE(s) << s.error();
        return s ? *s : std::nullopt;
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        auto accounts = mail::load_mail_accounts(app_.app().stores());
        EXPECT_TRUE(accounts);
        if (accounts)
            for (const auto& a : *accounts) out.push_back(a.id);
        return out;
    }
    model::MailAccountInput input(model::MailAccount account, std::optional<std::string> password = std::nullopt) {
        return {std::move(account), std::move(password), std::nullopt};
    }
    Result<Json> save(const model::MailAccountInput& in) {
        return commands::mail_save_account(app_.app(), state_, signin_, in);
    }
    Result<Json> remove(const std::string& id) {
        return commands::mail_delete_account(app_.app(), state_, signin_, id);
    }
    Result<Json> check() { return commands::mail_check_new(app_.app(), state_, signin_); }
    // The store's lock file replaced by a folder: every write of mail.json fails.
    void break_mail_json_writes(bool broken) {
        auto lock = app_.data_dir() / "mail.json.lock";
        std::filesystem::remove_all(lock);
        if (broken) std::filesystem::create_directory(lock);
    }
    int news_events(const std::string& id) {
        int n = 0;
        for (const auto& e : app_.events().snapshot())
            if (e.event == "mail:news" && Json::parse(e.payload_json) == Json{{"account_id", id}}) ++n;
        return n;
    }
};

TEST_F(MailAccounts, SaveKeepsOrReplacesTheSecretOnlyForTheSameServers) {
    auto base = add_account("conta-1", 0, false);

    // A blank id is a new account with a fresh id and its password.
    auto fresh = base;
    fresh.id = "  ";
    fresh.email = "  novo@exemplo.com.br ";
    auto made = save(input(fresh, "senha-nova"));
    ASSERT_TRUE(made) << made.error();
    std::string id = (*made)["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ((*made)["email"], "novo@exemplo.com.br");
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1", id}));
    EXPECT_EQ(secret(id), "senha-nova");
    EXPECT_EQ(made->dump().find("senha-nova"), std::string::npos);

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

TEST_F(MailAccounts, SaveThatCannotWriteTheFilePutsTheSecretBack) {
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

TEST_F(MailAccounts, MicrosoftSignInIsTakenOnceBySave) {
    mail::PendingSignIn done{"refresh-1", "access-1", std::chrono::steady_clock::now() + 1h, "ana@empresa.com.br",
                             "Ana"};
    auto session = signin_.microsoft.pending().complete(done);
    model::MailAccount account;
    account.id = "";
    account.email = "ana@empresa.com.br";
    account.auth = model::MailAuth::oauth_microsoft;
    model::MailAccountInput in{account, std::nullopt, session};
    auto saved = save(in);
    ASSERT_TRUE(saved) << saved.error();
    std::string id = (*saved)["id"];
    EXPECT_EQ(secret(id), "refresh-1");
    EXPECT_EQ((*saved)["imap"], kelo::json::to_ordered(model::office365_preset().imap));
    EXPECT_EQ(signin_.microsoft.token_state_for(id, "outro")->refresh_token, "refresh-1");
    EXPECT_EQ(save(in).error(), "O login com Microsoft expirou; clique em “Entrar com Microsoft” de novo.");
}

TEST_F(MailAccounts, DeleteClearsEverythingKeptForTheAccount) {
    add_account("conta-1");
    add_account("conta-2");
    ASSERT_TRUE(commands::mail_list_folders(app_.app(), state_, signin_, "conta-1"));
    auto first = check();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(state_.watchers.watching("conta-1"));
    ASSERT_EQ(mail::load_inbox_marks(app_.app().stores())->count("conta-1"), 1u);

    auto gone = remove("conta-1");
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(*gone, Json(nullptr));
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-2"}));
    EXPECT_EQ(secret("conta-1"), std::nullopt);
    EXPECT_FALSE(state_.watchers.watching("conta-1"));
    EXPECT_TRUE(state_.watchers.watching("conta-2"));
    auto marks = mail::load_inbox_marks(app_.app().stores());
    EXPECT_EQ(marks->count("conta-1"), 0u);
    EXPECT_EQ(marks->count("conta-2"), 1u);
    auto cache = commands::mail_cache(app_.app(), state_);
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

TEST_F(MailAccounts, RacingSavesAndDeletesLoseNothing) {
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
            if (r) saved[i] = (*r)["id"];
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

TEST_F(MailAccounts, CheckReportsNewMailAndWatchersTellOfIt) {
    auto empty = check();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, (Json{{"messages", Json::array()}, {"errors", Json::array()}}));

    add_account("conta-1");
    add_account("sem-senha", 0, false);
    // The first check only records where the INBOX stands.
    auto first = check();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["messages"], Json::array());
    EXPECT_EQ(
        (*first)["errors"],
        (Json::array({{{"account_id", "sem-senha"},
                       {"message", "A senha desta conta não está no chaveiro; edite a conta e informe a senha."}}})));
    EXPECT_TRUE(state_.watchers.watching("conta-1"));
    EXPECT_FALSE(state_.watchers.watching("sem-senha"));

    // One message: whether it comes before the watcher opens INBOX or while
    // it idles, the watcher tells of it.
    server_->drop_message("Subject: =?UTF-8?Q?Rel=C3=B3rio?=\r\nFrom: Bia <bia@exemplo.com.br>\r\n\r\nx\r\n");
    bool told = false;
    for (auto until = std::chrono::steady_clock::now() + 15s; !told && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        told = news_events("conta-1") > 0;
    }
    ASSERT_TRUE(told) << "no mail:news within 15 s of the one message";

    // A mark that cannot be saved: the same messages come again next time.
    break_mail_json_writes(true);
    auto unsaved = check();
    ASSERT_FALSE(unsaved);
    EXPECT_TRUE(unsaved.error().starts_with("Não consegui gravar as marcas da Caixa de Entrada: ")) << unsaved.error();
    break_mail_json_writes(false);
    auto news = check();
    ASSERT_TRUE(news) << news.error();
    ASSERT_FALSE((*news)["messages"].empty());
    EXPECT_EQ((*news)["messages"][0]["account_id"], "conta-1");
    EXPECT_EQ((*news)["messages"][0]["subject"], "Relório");
    EXPECT_EQ((*check())["messages"], Json::array());

    // An account gone from the file loses its watcher at the next check.
    ASSERT_TRUE(mail::update_mail_accounts(
        app_.app().stores(), [](auto& l) { std::erase_if(l, [](auto& a) { return a.id == "conta-1"; }); }));
    ASSERT_TRUE(check());
    EXPECT_FALSE(state_.watchers.watching("conta-1"));
}

TEST_F(MailAccounts, TestUsesTheStoredPasswordOnlyForTheSameServers) {
    test::SmtpSink sink(test::smtp_sink_script(), {.mode = "tls", .password = kPassword});
    auto a = add_account("conta-1");
    a.smtp.port = static_cast<std::uint16_t>(sink.port());
    ASSERT_TRUE(mail::update_mail_accounts(app_.app().stores(), [&](auto& l) { mail::upsert_account(l, a); }));
    auto test = [&](model::MailAccountInput in) { return commands::mail_test_account(app_.app(), signin_, in); };

    auto fresh = a;
    fresh.id = " ";
    EXPECT_EQ(*test(input(fresh, kPassword)), Json(nullptr));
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

TEST(MailDetectProvider, PresetsFirstThenMxHosts) {
    if (!test::DnsmasqServer::installed()) GTEST_SKIP() << "dnsmasq is not installed";
    test::DnsmasqServer dns(test::hosted_domains(), "google-hosted.test.");
    ASSERT_TRUE(dns.ready());
    auto resolver = dns.resolver();
    int lookups = 0;
    commands::MxProviderLookup mx = [&](std::string_view domain) -> std::optional<model::MailOAuthProvider> {
        ++lookups;
        auto hosts = resolver.lookup_mx(std::string(domain) + ".", 5s);
        if (!hosts) return std::nullopt;
        return model::classify_mx_hosts(*hosts);
    };
    struct Case {
        const char* email;
        Json answer;
        int lookups;
    };
    const Case cases[] = {
        {"ana@gmail.com", "google", 0},
        {" Ana@Outlook.com ", "microsoft", 0},
        {"ana@yahoo.com", nullptr, 0},
        {"ana@google-hosted.test", "google", 1},
        {"ana@Microsoft-Hosted.test", "microsoft", 1},
        {"ana@other-hosted.test", nullptr, 1},
        {"ana@nobody-here.test", nullptr, 1},
        {"ana@localhost", nullptr, 0},
        {"sem-arroba", nullptr, 0},
    };
    for (const auto& c : cases) {
        lookups = 0;
        EXPECT_EQ(commands::mail_detect_provider(c.email, mx), c.answer) << c.email;
        EXPECT_EQ(lookups, c.lookups) << c.email;
    }
}

}  // namespace
