// The account list in mail.json: readable accounts survive an unreadable
// neighbour (which a save keeps as it was), concurrent changes lose nothing,
// and account texts are validated as the user typed them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "mail/accounts/account_store.h"
#include "text/utf8.h"

using namespace kelo::mail;
using kelo::model::MailAccount;
using kelo::model::MailSecurity;

namespace {

class AccountStore : public ::testing::Test {
protected:
    // Each test works in a folder of its own, emptied before it starts. The process id and the
    // test's name make the folder's name, so runs side by side do not write into each other's
    // mail.json.
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("kelo-accounts-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left by a run that ended before TearDown could
        // otherwise hand its mail.json to this test.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test goes on to open its stores.
    void write(const std::string& text) { std::ofstream(dir_ / "mail.json") << text; }
    // Reads the file itself and not the store, so a change must be on disk by the time
    // update_mail_accounts returns. A missing or malformed file makes parse throw, which fails the
    // test.
    nlohmann::json read() { return nlohmann::json::parse(std::ifstream(dir_ / "mail.json")); }
    kelo::platform::SettingsStores stores() { return kelo::platform::SettingsStores(dir_, {.autosave = std::nullopt}); }
    std::filesystem::path dir_;
};

MailAccount stored_account(std::string id) {
    MailAccount a;
    a.id = std::move(id);
    a.email = a.id + "@exemplo.com.br";
    a.username = a.email;
    a.imap = {"imap.exemplo.com.br", 993, MailSecurity::tls};
    a.smtp = {"smtp.exemplo.com.br", 465, MailSecurity::tls};
    return a;
}

TEST_F(AccountStore, AnUnreadableElementKeepsTheOthersAndIsKept) {
    auto good = kelo::model::mail_account_to_value({stored_account("a1"), stored_account("a2")});
    // The number as id makes the middle element valid JSON but no readable account. The
    // inbox_marks key stands for data beside the list that a save must carry along.
    nlohmann::json doc = {{"accounts", {good[0], {{"id", 5}}, good[1]}}, {"inbox_marks", {{"a1", {1, 2}}}}};
    write(doc.dump());
    auto s = stores();
    auto list = load_mail_accounts(s);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The unreadable element leaves no gap: a2 is third in the file and second in the list.
    EXPECT_EQ((*list)[1].id, "a2");

    ASSERT_TRUE(update_mail_accounts(s, [](auto& l) { upsert_account(l, stored_account("a3")); }));
    auto after = read();
    ASSERT_EQ(after["accounts"].size(), 4u);
    // The readable accounts are written first and the kept element after them: a1, a2, a3, then
    // the one with id 5, which moves from index 1 to 3.
    EXPECT_EQ(after["accounts"][3], (nlohmann::json{{"id", 5}}));
    EXPECT_EQ(after["inbox_marks"], doc["inbox_marks"]);
    EXPECT_EQ(find_mail_account(s, "a3")->email, "a3@exemplo.com.br");
    // Ids are compared with their case, so "A3" does not find "a3".
    EXPECT_EQ(find_mail_account(s, "A3").error(), "Conta de e-mail não encontrada.");
}

// What the file still keeps something for: an unreadable element with a
// text id counts, so its cached mail is not taken for a removed account's.
TEST_F(AccountStore, StoredIdsTakeInUnreadableElementsWithAnId) {
    auto good = kelo::model::mail_account_to_value({stored_account("a1")});
    // Four elements, two of them with a text id: a1, and futura, whose imap is a number. The
    // number id and the bare string add nothing to the set, and neither makes the call fail.
    write(nlohmann::json{{"accounts", {good[0], {{"id", "futura"}, {"imap", 7}}, {{"id", 5}}, "x"}}}.dump());
    auto s = stores();
    auto ids = stored_account_ids(s);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, (std::set<std::string, std::less<>>{"a1", "futura"}));
}

TEST_F(AccountStore, MissingOrOddValuesGiveAnEmptyList) {
    // Three texts are valid JSON with accounts absent or not an array, the last is no JSON at all.
    // Loading succeeds with no accounts in each case and reports no error.
    for (const char* text : {"{}", R"({"accounts": {"a": 1}})", R"({"accounts": "x"})", "not json"}) {
        write(text);
        auto s = stores();
        auto list = load_mail_accounts(s);
        ASSERT_TRUE(list) << text;
        EXPECT_TRUE(list->empty()) << text;
    }
}

TEST_F(AccountStore, ConcurrentChangesLoseNothing) {
    auto s = stores();
    std::vector<std::thread> threads;
    // Eight threads add five accounts each under ids of their own, t0-0 to t7-4, so 40 must
    // remain. If two changes started from the same list, the later save would drop the other's
    // account. The thread number is captured by value because the loop goes on changing it.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(update_mail_accounts(s, [&](auto& l) {
                    upsert_account(l, stored_account("t" + std::to_string(t) + "-" + std::to_string(i)));
                }));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(read()["accounts"].size(), 40u);
}

TEST(AccountValidation, NormalizesOrRefuses) {
    auto base = stored_account("x");
    struct Case {
        std::function<void(MailAccount&)> change;
        std::string error;  // empty: accepted
    };
    // The first case ends in a no-break space (C2 A0 in UTF-8), which is trimmed like the blanks
    // before the address, and its empty username must come back filled. The last shows that blanks
    // around localhost do not stop it from counting as local.
    const Case cases[] = {
        {[](auto& a) {
             a.email = "  ana@x.com\xc2\xa0";
             a.username = "";
         },
         ""},
        {[](auto& a) { a.email = "@x.com"; }, "Informe um e-mail válido (com @)."},
        {[](auto& a) { a.email = "ana@"; }, "Informe um e-mail válido (com @)."},
        {[](auto& a) { a.email = "a na@x.com"; }, "Informe um e-mail válido (com @)."},
        {[](auto& a) { a.imap.host = "  "; }, "Informe o servidor de entrada (IMAP)."},
        {[](auto& a) { a.smtp.port = 0; }, "Informe a porta do servidor de saída (SMTP)."},
        {[](auto& a) {
             a.imap = {"mail.x.com", 143, MailSecurity::plain};
         },
         "Conexão sem TLS só é permitida com servidor local (localhost). Escolha TLS ou STARTTLS para o servidor de "
         "entrada (IMAP)."},
        {[](auto& a) {
             a.imap = {" localhost ", 143, MailSecurity::plain};
         },
         ""},
    };
    for (const auto& c : cases) {
        auto a = base;
        c.change(a);
        auto r = normalize_account(a);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->email.find(' '), std::string::npos);
            EXPECT_FALSE(r->username.empty());
            EXPECT_EQ(r->imap.host.find(' '), std::string::npos);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// Every character with the Unicode White_Space property inside the address
// is refused with the same text, beside letters of other scripts, which
// are kept.
TEST(AccountValidation, WhiteSpaceInsideTheAddressIsRefused) {
    const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                               0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                               0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Beyond ASCII a space takes several bytes, U+0085 for one becoming C2 85, so the check under
    // test has to look at whole characters.
    auto utf8 = [](char32_t c) {
        std::string out;
        kelo::text::append_utf8(out, c);
        return out;
    };
    auto base = stored_account("x");
    for (char32_t c : spaces) {
        // The space is put once before the @ and once after it, both times between letters, where
        // trimming the ends cannot take it away.
        for (const std::string& email : {"a" + utf8(c) + "na@x.com", "ana@x" + utf8(c) + ".com"}) {
            auto a = base;
            a.email = email;
            auto r = normalize_account(a);
            ASSERT_FALSE(r) << std::hex << "U+" << static_cast<unsigned>(c);
            EXPECT_EQ(r.error(), "Informe um e-mail válido (com @).") << std::hex << static_cast<unsigned>(c);
        }
    }
    auto a = base;
    a.email = "jo\xC3\xA3o@\xE6\x97\xA5\xE6\x9C\xAC.jp";  // ã, and two CJK letters
    auto r = normalize_account(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->email, a.email);
}

}  // namespace
