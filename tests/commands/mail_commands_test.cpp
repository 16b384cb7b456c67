// The mail commands as the front end calls them, against a real Dovecot:
// accounts and folders, with the cache answering while a server is down.
#include <gtest/gtest.h>

#include "commands/mail_listing.h"
#include "fakes/page_answer.h"
#include "mail/mail_fixture.h"

using Json = nlohmann::ordered_json;
using namespace kelo;

namespace {

class MailCommands : public test::MailAppSuite {};

std::vector<std::string> paths(const Json& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) out.push_back(f["path"]);
    return out;
}

TEST_F(MailCommands, AccountsAndFolders) {
    auto none = kelo::test::page_answer(commands::mail_list_accounts(app_.app()));
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, Json::array());

    add_account("conta-1");
    auto accounts = kelo::test::page_answer(commands::mail_list_accounts(app_.app()));
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0]["id"], "conta-1");
    EXPECT_EQ(accounts->dump().find(test::DovecotServer::kPassword), std::string::npos);

    auto live = kelo::test::page_answer(commands::mail_list_folders(app_.app(), state_, signin_, "conta-1"));
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(paths(*live), (std::vector<std::string>{"INBOX", "Drafts", "Sent", "Archive", "Junk", "Trash"}));
    std::vector<std::string> keys;
    for (auto& [k, v] : (*live)[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "role", "selectable", "unread"}));

    // The server goes away: the last listing answers, exactly as it was.
    add_account("conta-1", dead_port());
    state_.sessions.remove("conta-1");
    auto offline = kelo::test::page_answer(commands::mail_list_folders(app_.app(), state_, signin_, "conta-1"));
    ASSERT_TRUE(offline) << offline.error();
    EXPECT_EQ(*offline, *live);
}

TEST_F(MailCommands, FolderFailuresThatTheCacheCannotAnswer) {
    add_account("nunca-listada", dead_port());
    auto never = kelo::test::page_answer(commands::mail_list_folders(app_.app(), state_, signin_, "nunca-listada"));
    ASSERT_FALSE(never);
    EXPECT_TRUE(never.error().starts_with("IMAP (entrada): ")) << never.error();

    EXPECT_EQ(commands::mail_list_folders(app_.app(), state_, signin_, "outra").error(),
              "Conta de e-mail não encontrada.");

    // Listed once, then its password is gone and a session must be opened:
    // the credential's text, not the cache.
    add_account("sem-senha");
    ASSERT_TRUE(commands::mail_list_folders(app_.app(), state_, signin_, "sem-senha"));
    state_.sessions.remove("sem-senha");
    mail::delete_account_secret(app_.app().credentials(), "sem-senha");
    EXPECT_EQ(commands::mail_list_folders(app_.app(), state_, signin_, "sem-senha").error(),
              "A senha desta conta não está no chaveiro; edite a conta e informe a senha.");
}

}  // namespace
