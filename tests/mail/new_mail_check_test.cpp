// The new-mail check of every account with its IDLE watchers, against a
// real Dovecot: the first check records where each INBOX stands, a watcher
// tells of mail that arrives, marks that cannot be saved bring the same
// messages again, and an account gone loses its watcher.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "mail/accounts/account_store.h"
#include "mail/answer_text.h"
#include "mail/mail_fixture.h"
#include "mail/mailbox/new_mail_check.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

class NewMailCheck : public test::MailAppSuite {
protected:
    Result<model::NewMailReport> check() {
        return test::answer_text(mail::check_new_mail(app_.app(), state_, signin_));
    }
    // The store's lock file replaced by a folder: every write of mail.json fails.
    void break_mail_json_writes(bool broken) {
        auto lock = app_.data_dir() / "mail.json.lock";
        std::filesystem::remove_all(lock);
        if (broken) std::filesystem::create_directory(lock);
    }
    int news_events(const std::string& id) {
        int n = 0;
        for (const auto& e : app_.events().snapshot())
            if (e.event == "mail:news" && nlohmann::json::parse(e.payload_json) == nlohmann::json{{"account_id", id}})
                ++n;
        return n;
    }
};

TEST_F(NewMailCheck, ReportsNewMailAndWatchersTellOfIt) {
    auto empty = check();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, model::NewMailReport{});

    add_account("conta-1");
    add_account("sem-senha", 0, false);
    // The first check only records where the INBOX stands.
    auto first = check();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->messages.empty());
    EXPECT_EQ(first->errors,
              (std::vector<model::AccountError>{
                  {"sem-senha", "A senha desta conta não está no chaveiro; edite a conta e informe a senha."}}));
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
    ASSERT_FALSE(news->messages.empty());
    EXPECT_EQ(news->messages[0].account_id, "conta-1");
    EXPECT_EQ(news->messages[0].subject, "Relório");
    auto again = check();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->messages.empty());

    // An account gone from the file loses its watcher at the next check.
    ASSERT_TRUE(mail::update_mail_accounts(
        app_.app().stores(), [](auto& l) { std::erase_if(l, [](auto& a) { return a.id == "conta-1"; }); }));
    ASSERT_TRUE(check());
    EXPECT_FALSE(state_.watchers.watching("conta-1"));
}

}  // namespace
}  // namespace kelo
