// An INBOX on a real Dovecot that holds messages whose summaries the client
// cannot read whole: the folder page and the unified inbox list it from the
// server, with an empty cache and with a filled one, and never fall back to
// the cache or report the account as failed.
#include <gtest/gtest.h>

#include "commands/mail_messages.h"
#include "fakes/hostile_mail.h"
#include "fakes/page_answer.h"
#include "mail/mail_fixture.h"

using Json = nlohmann::ordered_json;
using namespace kelo;

namespace {

class MailHostilePage : public test::MailAppSuite {
protected:
    Json page() {
        auto p = kelo::test::page_answer(
            commands::mail_list_messages(app_.app(), state_, signin_, "conta-1", "INBOX", 0, 0));
        EXPECT_TRUE(p) << p.error();
        return p ? *p : Json();
    }
    Json unified() {
        auto u = kelo::test::page_answer(commands::mail_list_unified(app_.app(), state_, signin_, 0));
        EXPECT_TRUE(u) << u.error();
        return u ? *u : Json();
    }
};

std::vector<std::string> subjects_of(const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s["subject"]);
    return out;
}

TEST_F(MailHostilePage, ListsTheFolderFromTheServerWithAnyCache) {
    add_account("conta-1");
    for (const auto& raw :
         {test::hostile_message("comum", "", "oi\r\n"), test::deeply_nested_message("aninhada", 70),
          test::many_attachments_message("anexos", 10000), test::many_copies_message("copias", 40000)})
        server_->drop_message(raw);
    const std::vector<std::string> listed = {"copias", "anexos", "aninhada", "comum"};

    // Nothing cached yet, then the cache filled by that first listing.
    for (const char* cache : {"empty", "filled"}) {
        SCOPED_TRACE(cache);
        auto p = page();
        EXPECT_EQ(subjects_of(p["messages"]), listed);
        EXPECT_EQ(p["total"], 4);
        EXPECT_TRUE(p["offline"].is_null()) << p["offline"];

        auto u = unified();
        EXPECT_EQ(subjects_of(u["messages"]), listed);
        EXPECT_EQ(u["errors"], Json::array());
        EXPECT_EQ(u["offline"], Json::array());
    }
}

}  // namespace
