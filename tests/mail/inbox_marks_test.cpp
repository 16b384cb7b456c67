// The inbox marks under "inbox_marks" of mail.json: their stored form, what
// counts as no marks, removals that write nothing, and changes that keep the
// accounts and the marks written meanwhile.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/temp_dir.h"
#include "mail/accounts/account_store.h"
#include "mail/mailbox/inbox_marks.h"

using namespace kelo::mail;
using kelo::test::read_text;
using kelo::test::write_text;

namespace {

class InboxMarksTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_.path() / "mail.json"; }
    // Parses the file anew on each call, going around the stores, so it shows what really reached
    // the disk.
    nlohmann::json stored() { return nlohmann::json::parse(read_text(file())); }

    // Must stay declared before stores_, which is built from its path and has to be destroyed
    // first.
    kelo::test::TempDir dir_;
    kelo::platform::SettingsStores stores_{dir_.path(), {.autosave = std::nullopt}};
};

TEST_F(InboxMarksTest, StoredFormRoundTripsEveryUnsigned32Value) {
    // No mail.json exists yet, and that loads as an empty set, not as an error.
    EXPECT_EQ(load_inbox_marks(stores_).value(), InboxMarks{});
    ASSERT_TRUE(save_inbox_marks(stores_, {}));
    EXPECT_EQ(stored()["inbox_marks"], nlohmann::json::object());

    // The pair is {uidvalidity, uidnext}. 4294967295 is 2^32 - 1, which a signed 32-bit step
    // anywhere on the way would spoil. "b" is given first so that the text check below shows the
    // keys are written sorted.
    const InboxMarks marks{{"b", {4294967295u, 4294967295u}}, {"a", {7, 12}}};
    ASSERT_TRUE(save_inbox_marks(stores_, marks));
    const std::string text = read_text(file());
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_LT(text.find("uidnext"), text.find("uidvalidity"));
    EXPECT_EQ(stored()["inbox_marks"],
              nlohmann::json::parse(
                  R"({"a":{"uidnext":12,"uidvalidity":7},"b":{"uidnext":4294967295,"uidvalidity":4294967295}})"));
    // A second instance has to read the disk, so the match can't come from values stores_ still
    // holds in memory.
    kelo::platform::SettingsStores fresh(file().parent_path(), {.autosave = std::nullopt});
    EXPECT_EQ(load_inbox_marks(fresh).value(), marks);
}

TEST_F(InboxMarksTest, WhatReadsAsNoMarks) {
    // One malformed entry voids the whole set: "b" without a uidnext, or with -1, also loses the
    // valid "a". A uidnext of 0 is milder and drops just its own entry. The array form [7, 12] is
    // read as uidvalidity, then uidnext.
    const std::pair<const char*, InboxMarks> cases[] = {
        {R"({})", {}},
        {R"({"inbox_marks": [1, 2]})", {}},
        {R"({"inbox_marks": {"a": {"uidvalidity": 7, "uidnext": 12}, "b": {"uidvalidity": 7}}})", {}},
        {R"({"inbox_marks": {"a": {"uidvalidity": 7, "uidnext": 12}, "b": {"uidvalidity": -1, "uidnext": 3}}})", {}},
        {R"({"inbox_marks": {"a": [7, 12]}})", {{"a", {7, 12}}}},
        // A UIDNEXT of 0 is no mark; the others stay.
        {R"({"inbox_marks": {"a": {"uidvalidity": 7, "uidnext": 0}, "b": {"uidvalidity": 1, "uidnext": 2}}})",
         {{"b", {1, 2}}}},
    };
    for (const auto& [text, expected] : cases) {
        write_text(file(), text);
        kelo::platform::SettingsStores stores(file().parent_path(), {.autosave = std::nullopt});
        EXPECT_EQ(load_inbox_marks(stores).value(), expected) << text;
    }
    kelo::platform::SettingsStores stores(file().parent_path(), {.autosave = std::nullopt});
    // Saving applies the zero rule too, so "a" never reaches the file.
    ASSERT_TRUE(save_inbox_marks(stores, {{"a", {7, 0}}, {"b", {1, 2}}}));
    EXPECT_EQ(stored()["inbox_marks"], nlohmann::json::parse(R"({"b":{"uidnext":2,"uidvalidity":1}})"));
}

TEST_F(InboxMarksTest, RemovalWritesOnlyWhenThereWasAMark) {
    write_text(file(), R"({"accounts": [], "inbox_marks": {"a": {"uidvalidity": 7, "uidnext": 12}}})");
    // The time is compared as well as the text, since a rewrite with identical content would pass
    // the text check alone.
    const auto before = std::filesystem::last_write_time(file());
    const std::string text = read_text(file());
    ASSERT_TRUE(remove_inbox_mark(stores_, "zzz"));
    EXPECT_EQ(read_text(file()), text);
    EXPECT_EQ(std::filesystem::last_write_time(file()), before);

    ASSERT_TRUE(remove_inbox_mark(stores_, "a"));
    EXPECT_EQ(stored()["inbox_marks"], nlohmann::json::object());
    EXPECT_EQ(stored()["accounts"], nlohmann::json::array());
}

TEST_F(InboxMarksTest, ConcurrentChangesKeepEachOther) {
    ASSERT_TRUE(save_mail_accounts(stores_, {}));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // Starts at 1 because i becomes the uidnext, and a mark with 0 would be dropped. Four
            // threads with ten distinct keys each give the 40 expected below; if loading and
            // saving were not one exclusive step, a thread could write back an old set and lose
            // marks of the others.
            for (std::uint32_t i = 1; i <= 10; ++i)
                ASSERT_TRUE(update_inbox_marks(stores_, [&](InboxMarks& m) {
                    m["acc" + std::to_string(t) + "-" + std::to_string(i)] = {1, i};
                }));
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(load_inbox_marks(stores_).value().size(), 40u);
    EXPECT_TRUE(stored().contains("accounts"));
}

TEST_F(InboxMarksTest, UnreadableStoreFolderIsReported) {
    // The folder lies beneath mail.json, which the next line makes a regular file, so it can't
    // exist. Construction still succeeds, and the failure appears on the first load or removal.
    kelo::platform::SettingsStores broken(file() / "not-a-folder", {.autosave = std::nullopt});
    write_text(file(), "{}");
    auto r = load_inbox_marks(broken);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Não consegui abrir as marcas da Caixa de Entrada: ")) << r.error();
    EXPECT_TRUE(remove_inbox_mark(broken, "a").error().starts_with("Não consegui abrir as marcas"));
}

}  // namespace
