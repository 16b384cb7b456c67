// Folder lists, folder pages newest first, a folder listed under a new
// UIDVALIDITY, flag changes and removals, on a real cache file.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_summaries.h"

using namespace kelo::mail;
using kelo::model::MailFolder;
using kelo::model::MailFolderRole;
using kelo::model::MailSummary;
using kelo::test::CacheTest;
using kelo::test::summary;

namespace {

// Keeps the list's order and any repeats, so comparing the result checks both which messages came
// back and how they were sorted.
std::vector<std::uint32_t> uids(const std::vector<MailSummary>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& s : list) out.push_back(s.uid);
    return out;
}

// Storing a list leaves nothing of the previous one, and both an account never stored and a list
// that cannot be read come back as nullopt inside a successful result.
TEST_F(CacheTest, FolderListIsReplacedWholeAndUnreadableListIsAbsent) {
    auto cache = open();
    EXPECT_EQ(cache_get_folders(*cache, "acc").value(), std::nullopt);
    // The second folder leaves out role, selectability and unread count, so the round trip covers
    // default values as well as a non-ASCII path.
    std::vector<MailFolder> first{{"INBOX", "INBOX", MailFolderRole::inbox, true, 3}, {"A/Ação", "Ação"}};
    std::vector<MailFolder> second{{"Sent", "Sent", MailFolderRole::sent, true, 0}};
    ASSERT_TRUE(cache_put_folders(*cache, "acc", first));
    EXPECT_EQ(cache_get_folders(*cache, "acc").value(), first);
    ASSERT_TRUE(cache_put_folders(*cache, "acc", second));
    EXPECT_EQ(cache_get_folders(*cache, "acc").value(), second);
    EXPECT_EQ(cache_get_folders(*cache, "other").value(), std::nullopt);

    // This is valid JSON of the wrong shape, a number where the path belongs. The read must treat
    // the list as missing instead of returning an error or a partial list.
    exec("UPDATE folders SET json='[{\"path\":1}]'");
    EXPECT_EQ(cache_get_folders(*cache, "acc").value(), std::nullopt);
}

TEST_F(CacheTest, PagesComeNewestFirstWithTheHigherUidFirstOnEqualDates) {
    auto cache = open();
    EXPECT_EQ(cache_page_summaries(*cache, "acc", "INBOX", 0, 10).value(), std::nullopt);
    // Uids 2 and 3 share a date to force the tie-break, uid 4 has no date, and the Sent row is the
    // newest of them all, so it would lead the INBOX pages if folders were mixed.
    const std::vector<MailSummary> list{
        summary("acc", "INBOX", 7, 1, "2024-01-02T08:00:00Z"), summary("acc", "INBOX", 7, 2, "2024-03-01T08:00:00Z"),
        summary("acc", "INBOX", 7, 3, "2024-03-01T08:00:00Z"), summary("acc", "INBOX", 7, 4, ""),
        summary("acc", "INBOX", 7, 5, "2023-12-31T23:59:59Z"), summary("acc", "Sent", 7, 9, "2025-01-01T00:00:00Z"),
    };
    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX", list));

    // Uids 3 and 2 tie on 1 March, so the higher uid leads, and uid 1 of January follows. The
    // total counts the five INBOX rows, not the three returned or the six passed in.
    auto page = cache_page_summaries(*cache, "acc", "INBOX", 0, 3).value();
    ASSERT_TRUE(page);
    EXPECT_EQ(uids(page->messages), (std::vector<std::uint32_t>{3, 2, 1}));
    EXPECT_EQ(page->total, 5u);
    EXPECT_EQ(page->offset, 0u);
    EXPECT_EQ(page->offline, std::nullopt);
    EXPECT_EQ(page->messages[0], list[2]);

    // Skipping 3, 2 and 1 leaves uid 5 of December and then uid 4, because a message without a
    // date sorts after every dated one.
    page = cache_page_summaries(*cache, "acc", "INBOX", 3, 3).value();
    EXPECT_EQ(uids(page->messages), (std::vector<std::uint32_t>{5, 4}));
    // An offset past the end still gives a page, empty but with the real total and the offset
    // asked for. Only a folder with nothing cached gave nullopt above.
    page = cache_page_summaries(*cache, "acc", "INBOX", 50, 3).value();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->messages.empty());
    EXPECT_EQ(page->total, 5u);
    EXPECT_EQ(page->offset, 50u);

    // A damaged row is left out of the page but still counted, and a flag
    // change for it does nothing.
    exec("UPDATE summaries SET json='{' WHERE uid=2");
    // The damaged row still takes its place within the limit: rows 3, 2 and 1 are selected, 2 is
    // dropped, and uid 5 is not pulled forward to fill the gap.
    page = cache_page_summaries(*cache, "acc", "INBOX", 0, 3).value();
    EXPECT_EQ(uids(page->messages), (std::vector<std::uint32_t>{3, 1}));
    EXPECT_EQ(page->total, 5u);
    // The call reports success, and the count below proves that the unreadable text was not
    // overwritten.
    EXPECT_TRUE(cache_update_summary(*cache, {"acc", "INBOX", 7, 2}, true, true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries WHERE uid=2 AND json='{'"), 1);
}

// A UID identifies a message only together with its UIDVALIDITY, so a listing under a new value
// makes the folder's old summaries, bodies and search entries meaningless.
TEST_F(CacheTest, NewUidvalidityDropsTheFolderOldRowsEverywhere) {
    auto cache = open();
    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX",
                                          std::vector{summary("acc", "INBOX", 7, 1, "2024-01-01T00:00:00Z"),
                                                      summary("acc", "INBOX", 7, 2, "2024-01-02T00:00:00Z")}));
    // The body belongs to a summary that is already cached, so INBOX stays at two rows while
    // gaining one row in messages.
    ASSERT_TRUE(cache_put_message(
        *cache, kelo::test::message(summary("acc", "INBOX", 7, 2, "2024-01-02T00:00:00Z"), "corpo antigo")));
    // Other shares UIDVALIDITY 7 and uid 1 with INBOX, which shows that the later drop is limited
    // to the listed folder.
    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "Other",
                                          std::vector{summary("acc", "Other", 7, 1, "2024-01-01T00:00:00Z")}));

    // An empty listing changes nothing.
    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX", std::vector<MailSummary>{}));
    // An empty list carries no UIDVALIDITY to compare with the cached one, so both rows must
    // remain.
    EXPECT_EQ(cache_page_summaries(*cache, "acc", "INBOX", 0, 10).value()->total, 2u);

    // No span is passed, so it is the change from 7 to 9 alone that removes the old rows,
    // including uid 2, which the new listing does not mention.
    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX",
                                          std::vector{summary("acc", "INBOX", 9, 1, "2024-02-01T00:00:00Z")}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries WHERE folder='INBOX' AND uidvalidity<>9"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search"), 2);  // INBOX uid 1 of 9, Other uid 1
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries WHERE folder='Other'"), 1);
    // The word occurred only in the dropped body, so a hit here would mean the index had outlived
    // its message.
    EXPECT_TRUE(cache_search(*cache, "antigo", {}).value().empty());
}

// A listing brings summaries without bodies, so storing one must not wipe a body that was read
// earlier or its words in the index.
TEST_F(CacheTest, RelistingKeepsTheStoredBodyAndWritesOnlyChangedRows) {
    auto cache = open();
    auto s = summary("acc", "INBOX", 7, 1, "2024-01-01T00:00:00Z", "Proposta");
    ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(s, "orçamento detalhado")));
    // Remembered so that the index row can be compared after the same summary is listed again.
    const auto rowid = count("SELECT rowid FROM search");

    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX", std::vector{s}));
    EXPECT_EQ(count("SELECT rowid FROM search"), rowid);
    // The query has no cedilla and the body has one, so this also shows that the search ignores
    // diacritics.
    EXPECT_EQ(cache_search(*cache, "orcamento", {}).value().size(), 1u);

    s.subject = "Proposta revisada";
    s.seen = true;
    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX", std::vector{s}));
    // One word comes from the new subject and the other from the body stored before, so the index
    // entry has to combine both.
    auto found = cache_search(*cache, "revisada orçamento", {}).value();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], s);
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries"), 1);
}

TEST_F(CacheTest, FlagUpdatesAndRemovals) {
    auto cache = open();
    auto s = summary("acc", "INBOX", 7, 1, "2024-01-01T00:00:00Z", "Reunião");
    // Starting flagged makes the nullopt below meaningful: the flag could not be seen to survive
    // if it were already false.
    s.flagged = true;
    ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(s, "pauta")));

    // The last two arguments are seen and flagged, and nullopt leaves that flag as it is.
    ASSERT_TRUE(cache_update_summary(*cache, MessageKey::of(s), false, std::nullopt));
    auto page = cache_page_summaries(*cache, "acc", "INBOX", 0, 10).value();
    EXPECT_FALSE(page->messages[0].seen);
    EXPECT_TRUE(page->messages[0].flagged);
    ASSERT_TRUE(cache_update_summary(*cache, MessageKey::of(s), true, false));
    page = cache_page_summaries(*cache, "acc", "INBOX", 0, 10).value();
    EXPECT_TRUE(page->messages[0].seen);
    EXPECT_FALSE(page->messages[0].flagged);
    // Changing or deleting a message that is not cached succeeds, and the count below shows that
    // neither call added or removed a row.
    EXPECT_TRUE(cache_update_summary(*cache, {"acc", "INBOX", 7, 99}, true, true));

    EXPECT_TRUE(cache_delete_message(*cache, {"acc", "INBOX", 7, 99}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries"), 1);
    ASSERT_TRUE(cache_delete_message(*cache, MessageKey::of(s)));
    // One delete has to clear the summary, the body and the index entry together.
    for (const char* table : {"summaries", "messages", "search"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

// A page listed from the server names every UID it covers: cached
// summaries in its span that it lacks are gone from the server. Cached:
// uids 1 to 9 (uid 5 read in full) and uid 4 of another folder; the server
// now holds 2, 4, 6 and 8.
TEST_F(CacheTest, ListedSpanDropsWhatTheServerNoLongerHolds) {
    // The uid doubles as the day of the month, so uid order equals date order. This works for
    // one-digit uids only. The total is always 4, the number of messages the server holds.
    auto page_of = [](std::uint32_t offset, std::vector<std::uint32_t> listed) {
        kelo::model::MailPage p;
        p.offset = offset;
        p.total = 4;
        for (auto uid : listed)
            p.messages.push_back(summary("acc", "INBOX", 7, uid, "2024-01-0" + std::to_string(uid) + "T00:00:00Z"));
        return p;
    };
    struct Case {
        const char* what;
        kelo::model::MailPage page;
        std::optional<UidSpan> span;
        std::vector<std::uint32_t> left;  // cached INBOX uids of UIDVALIDITY 7 afterwards
    };
    // A span opens upwards at offset 0 and downwards when offset plus page length reaches the
    // total. Offset 2 with two messages reaches 4, so {4, 2} gives 0 to 4 and drops 1 and 3.
    // Offset 1 with two reaches only 3, so {6, 4} covers just 4 to 6 and drops 5.
    const Case cases[] = {
        {"newest page: open upwards", page_of(0, {8, 6}), UidSpan{6, UINT32_MAX}, {1, 2, 3, 4, 5, 6, 8}},
        {"middle page: between its ends", page_of(1, {6, 4}), UidSpan{4, 6}, {1, 2, 3, 4, 6, 7, 8, 9}},
        {"oldest page: open downwards", page_of(2, {4, 2}), UidSpan{0, 4}, {2, 4, 5, 6, 7, 8, 9}},
        {"the whole folder", page_of(0, {8, 6, 4, 2}), UidSpan{0, UINT32_MAX}, {2, 4, 6, 8}},
        {"an empty page says nothing", page_of(4, {}), std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    auto cache = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one cache file, so each starts by emptying what the previous one left.
        exec("DELETE FROM summaries; DELETE FROM messages; DELETE FROM search");
        std::vector<MailSummary> before;
        for (std::uint32_t uid = 1; uid <= 9; ++uid)
            before.push_back(summary("acc", "INBOX", 7, uid, "2024-01-0" + std::to_string(uid) + "T00:00:00Z"));
        ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX", before));
        ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(before[4], "corpo")));
        // Uid 4 of Other lies inside every span below and must survive them all.
        ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "Other", std::vector{summary("acc", "Other", 7, 4, "")}));

        EXPECT_EQ(listed_span(c.page), c.span);
        ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX", c.page.messages, listed_span(c.page)));
        // Pages come newest first while the expected uids are written in ascending order, so they
        // are read backwards.
        EXPECT_EQ(uids(cache_page_summaries(*cache, "acc", "INBOX", 0, 20).value()->messages),
                  std::vector<std::uint32_t>(c.left.rbegin(), c.left.rend()));
        // Only uid 5 has a stored body, so the messages table holds one row or none depending on
        // whether 5 survived.
        const bool kept_5 = std::find(c.left.begin(), c.left.end(), 5u) != c.left.end();
        EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), kept_5 ? 1 : 0);
        // The index has one entry per summary, plus one for Other: eight uids left in INBOX make
        // nine.
        EXPECT_EQ(count("SELECT COUNT(*) FROM search"), static_cast<std::int64_t>(c.left.size()) + 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM summaries WHERE folder='Other'"), 1);
    }
}

// Replacing a page is all or nothing: a failure partway brings back the rows already removed and
// discards those already inserted.
TEST_F(CacheTest, AFailedReplacementLeavesNothingHalfDone) {
    auto cache = open();
    ASSERT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX",
                                          std::vector{summary("acc", "INBOX", 7, 1, "2024-01-01T00:00:00Z")}));
    // A trigger makes the second summary's insert fail after the first one
    // and the removal of the old UIDVALIDITY went through.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON summaries WHEN NEW.uid = 3 "
        "BEGIN SELECT RAISE(ABORT, 'recusado'); END");
    // Uid 2 is accepted and uid 3 hits the trigger, so the failure comes when part of the work is
    // done.
    auto r = cache_replace_folder_page(*cache, "acc", "INBOX",
                                       std::vector{summary("acc", "INBOX", 9, 2, "2024-02-01T00:00:00Z"),
                                                   summary("acc", "INBOX", 9, 3, "2024-02-02T00:00:00Z")});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cache do e-mail: recusado");
    // The old row is back, and the total of 1 below shows that uid 2 of the new listing was not
    // kept.
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries WHERE uidvalidity=7"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search"), 1);
    // The connection is usable again.
    exec("DROP TRIGGER refuse");
    EXPECT_TRUE(cache_replace_folder_page(*cache, "acc", "INBOX",
                                          std::vector{summary("acc", "INBOX", 9, 3, "2024-02-02T00:00:00Z")}));
}

}  // namespace
