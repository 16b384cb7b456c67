// The mail cache file on disk: the schema of a new profile, another schema
// version, the migration of a version 1 file, the repair of a damaged file (and none of a locked one), the
// process's one opening, and the purge of an account.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cache_fixture.h"
#include "json/json.h"
#include "mail/cache/cache.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_summaries.h"

using namespace kelo::mail;
using kelo::test::CacheTest;
using kelo::test::read_text;
using kelo::test::write_text;

namespace {

// Appends the suffix to the file name itself, with no separator, which operator/= would add. For a
// cache file "c", the suffix "-wal" gives "c-wal", the name SQLite uses for the log beside the
// database.
std::filesystem::path with(const std::filesystem::path& p, const char* suffix) {
    auto q = p;
    q += suffix;
    return q;
}

TEST_F(CacheTest, NewProfileGetsPrivateFilesAndSchema) {
    auto cache = open();
    ASSERT_TRUE(cache);
    EXPECT_EQ(kelo::test::mode_of(path().parent_path()), 0700u);
    EXPECT_EQ(kelo::test::mode_of(path()), 0600u);
    EXPECT_EQ(count("PRAGMA user_version"), kCacheSchemaVersion);
    // The five names are three tables, the full-text table and one index. FTS5 also creates helper
    // tables of its own for "search", but their names are not in the list, so the count stays
    // exactly 5.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                    "('summaries','messages','folders','search','summaries_by_date')"),
              5);
    // WAL mode is recorded in the database file, so another connection reports it without setting
    // it. The check therefore covers what the opening left on disk, not a setting of one
    // connection.
    auto db = raw();
    auto st = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->text(0).value_or(""), "wal");
}

TEST_F(CacheTest, AnotherSchemaVersionStartsEmpty) {
    {
        // The inner block ends this handle before the version number is changed, so that the next
        // open() has to read the file again.
        auto cache = open();
        ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    }
    // One above the current version stands for a file written by a newer program. There is no
    // migration for it, so the expected result is an empty cache with the current schema, not a
    // failed opening.
    exec("PRAGMA user_version = " + std::to_string(kCacheSchemaVersion + 1));
    auto cache = open();
    ASSERT_TRUE(cache);
    EXPECT_EQ(count("PRAGMA user_version"), kCacheSchemaVersion);
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 0);
    // The same version keeps what is there.
    ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    // The handle is dropped first so that the next line is a real second opening of the same file.
    cache.reset();
    open();
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 1);
}

// A file as version 1 wrote it: rowids in arrival order (here the oldest
// message last), a full-text table without a prefix index.
void write_version_1_file(kelo::mail::sqlite::Database& db, int rows) {
    // The fatal ASSERT macros return from the enclosing function, so this helper has to return
    // void. The summaries table has no INTEGER PRIMARY KEY, so its rows have an implicit rowid,
    // which is all that ties them to their rows in search.
    ASSERT_TRUE(db.exec(R"(CREATE TABLE summaries (account_id TEXT NOT NULL, folder TEXT NOT NULL,
        uidvalidity INTEGER NOT NULL, uid INTEGER NOT NULL, date TEXT NOT NULL, json TEXT NOT NULL,
        UNIQUE (account_id, folder, uidvalidity, uid));
    CREATE INDEX summaries_by_date ON summaries (account_id, folder, date DESC, uid DESC);
    CREATE TABLE messages (account_id TEXT NOT NULL, folder TEXT NOT NULL, uidvalidity INTEGER NOT NULL,
        uid INTEGER NOT NULL, json TEXT NOT NULL, PRIMARY KEY (account_id, folder, uidvalidity, uid));
    CREATE TABLE folders (account_id TEXT PRIMARY KEY, json TEXT NOT NULL);
    CREATE VIRTUAL TABLE search USING fts5(subject, sender, body, tokenize = 'unicode61 remove_diacritics 2');
    PRAGMA user_version = 1;)"));
    auto sum = db.prepare(
        "INSERT INTO summaries (rowid, account_id, folder, uidvalidity, uid, date, json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    auto fts = db.prepare("INSERT INTO search (rowid, subject, sender, body) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(sum && fts);
    for (int i = 1; i <= rows; ++i) {
        // Dates out of arrival order; two rows share each second, one row has none.
        const int h = (i * 37) % rows / 2;
        // For 150 rows, i * 37 % 150 gives each value from 0 to 149 once, and the halving leaves
        // hours 0 to 74. Row 1 gives 37 / 2 = 18, so 2024-03-01T18; row 2 gives 74 / 2 = 37, so
        // 2024-03-02T13; row 5 gives 35 / 2 = 17, an hour before row 1. The last row gets an empty
        // date, which sorts before all the others.
        std::string date = i == rows ? "" : fmt::format("2024-03-{:02}T{:02}:00:00Z", 1 + h / 24, h % 24);
        // Odd uids go to INBOX and even ones to Arquivo, so an even row count splits into equal
        // halves. The uid equals the rowid here, which lets the migration test check texts by uid
        // after the rowids have changed.
        auto s = kelo::test::summary("acc", i % 2 ? "INBOX" : "Arquivo", 9, static_cast<std::uint32_t>(i), date,
                                     "Relatório " + std::to_string(i));
        ASSERT_TRUE(sum->bind(1, std::int64_t{i}) && sum->bind(2, s.account_id) && sum->bind(3, s.folder) &&
                    sum->bind(4, std::int64_t{9}) && sum->bind(5, std::int64_t{i}) && sum->bind(6, date) &&
                    sum->bind(7, kelo::json::to_text(s)) && sum->run());
        // The statement is prepared once and used for every row, so it has to be reset before the
        // next round binds new values.
        sum->reset();
        // The search row takes the same rowid as its summary. The number in the body makes each
        // row recognisable, so a search row joined to the wrong summary shows up.
        ASSERT_TRUE(fts->bind(1, std::int64_t{i}) && fts->bind(2, s.subject) &&
                    fts->bind(3, "Ana Souza ana@empresa.com.br") &&
                    fts->bind(4, "corpo guardado " + std::to_string(i)) && fts->run());
        fts->reset();
    }
    auto folders = db.prepare("INSERT INTO folders VALUES ('acc', ?1)");
    ASSERT_TRUE(folders &&
                folders->bind(1, kelo::json::to_text(std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}})) &&
                folders->run());
}

// Opening a version 1 file keeps everything it holds: each summary with its
// search row (texts unchanged), its stored messages and folders; the
// summaries' rowids then follow their dates and the index has its prefixes,
// so the search gives the newest matches first.
TEST_F(CacheTest, Version1FileIsMigratedWithItsRows) {
    // More than the 100 results the search below returns, so the order decides which rows are
    // found, and even, so that INBOX holds exactly half.
    constexpr int kRows = 150;
    // SQLite creates a missing file but not a missing directory, and here the file is written
    // before the cache code has run.
    std::filesystem::create_directories(path().parent_path());
    {
        auto db = raw();
        write_version_1_file(db, kRows);
        // The key (acc, INBOX, 9, 7) belongs to a summary written above, since 7 is odd. The date
        // and subject differ from that row, as only the presence of the message is checked later.
        auto m = kelo::test::message(kelo::test::summary("acc", "INBOX", 9, 7, "x", "y"), "texto");
        // The JSON is placed inside a quoted SQL literal, so this message must not contain an
        // apostrophe.
        ASSERT_TRUE(db.exec("INSERT INTO messages VALUES ('acc', 'INBOX', 9, 7, '" +
                            kelo::model::write_mail_message(m) + "')"));
    }
    auto cache = open();
    ASSERT_TRUE(cache);
    EXPECT_EQ(count("PRAGMA user_version"), kCacheSchemaVersion);
    // The version 1 definition of search does not contain the word "prefix", so a match proves
    // that the table was created anew and not merely kept.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'search' AND sql LIKE '%prefix%'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries"), kRows);
    // The join goes by rowid and the conditions by content: the row with uid 12 must have the body
    // "corpo guardado 12". If the summaries were renumbered without their search rows, the count
    // would fall below kRows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM search JOIN summaries s ON s.rowid = search.rowid "
                    "WHERE search.subject = json_extract(s.json, '$.subject') "
                    "AND search.body = 'corpo guardado ' || json_extract(s.json, '$.uid')"),
              kRows);
    // Counts pairs in which the lower rowid has the later date. Zero means that dates never
    // decrease as rowids grow; equal dates are allowed, since two messages can share one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries a JOIN summaries b ON a.rowid < b.rowid AND a.date > b.date"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_temp_master"), 0);

    // The query has no accent while the subjects say "Relatório", so this also relies on the
    // tokenizer removing diacritics. All 150 rows match, and 100 come back with the default
    // options.
    auto found = cache_search(*cache, "relatorio", {}).value();
    ASSERT_EQ(found.size(), 100u);
    std::vector<std::string> dates;
    {
        auto db = raw();
        // The expected order is read straight from the table, independently of the search code.
        auto st = db.prepare("SELECT date FROM summaries ORDER BY date DESC LIMIT 100");
        while (st->step().value_or(false)) dates.push_back(st->text(0).value());
    }
    // Only dates are compared: rows with the same date have no fixed order in this query, so
    // comparing uids could fail without cause.
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].date, dates[i]) << i;
    // Both words must match, which leaves only row 150. That row has the empty date, so this shows
    // that the oldest message is still searchable although it was not needed among the first 100.
    EXPECT_EQ(cache_search(*cache, "guardado 150", {}).value().size(), 1u);
    EXPECT_TRUE(cache_get_message(*cache, MessageKey{"acc", "INBOX", 9, 7}).value());
    EXPECT_TRUE(cache_get_folders(*cache, "acc").value());
    auto page = cache_page_summaries(*cache, "acc", "INBOX", 0, 200).value();
    ASSERT_TRUE(page);
    // The total counts the folder's rows, here the 75 odd uids from 1 to 149.
    EXPECT_EQ(page->total, static_cast<std::uint32_t>(kRows / 2));

    // Mail stored after the migration takes its place among the old rows.
    auto s = kelo::test::summary("acc", "INBOX", 9, 500, "2024-03-02T12:00:00Z", "Relatório novo");
    // The date lies in the middle of the migrated range, which runs from March 1 to March 4. A
    // rowid simply added at the end would come after newer mail and make the next count nonzero.
    ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(s, "corpo novo")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries a JOIN summaries b ON a.rowid < b.rowid AND a.date > b.date"), 0);
    // A second opening finds version 2 and changes nothing.
    cache.reset();
    ASSERT_TRUE(open());
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries"), kRows + 1);
}

TEST_F(CacheTest, DamagedFileIsSetAsideAndRecreated) {
    struct Case {
        const char* name;
        // Takes the fixture as a parameter, so the lambdas below need no capture to reach its path
        // and open().
        std::function<void(CacheTest&)> damage;
    };
    const Case cases[] = {
        {"not a database",
         [](CacheTest& t) {
             std::filesystem::create_directories(t.path().parent_path());
             // The content has no SQLite header, so the file cannot be recognised as a database at
             // all.
             write_text(t.path(), std::string(8192, 'x'));
         }},
        {"schema page overwritten",
         [](CacheTest& t) {
             {
                 auto cache = t.open();
                 ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"a", "a"}}));
             }
             // Opening with both in and out, without trunc, keeps the rest of the file. The
             // database header takes the first 100 bytes, so writing from offset 100 leaves it
             // intact and ruins the schema page behind it: the file still looks like a database
             // until its schema is read.
             std::fstream f(t.path(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             f << std::string(3000, '\x7f');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each case starts without the files of the one before. With the error code overload, a
        // failed removal does not throw.
        std::filesystem::remove_all(path().parent_path(), ec);
        c.damage(*this);
        const std::string damaged = read_text(path());
        // A copy from an earlier repair already has the target name, so setting the file aside
        // must replace it. The stale log and shared memory files written next must not end up
        // beside the new database, where they would be taken as its own.
        write_text(with(path(), ".bad"), "older copy");
        write_text(with(path(), "-wal"), "stale log");
        write_text(with(path(), "-shm"), "stale shm");

        testing::internal::CaptureStderr();
        auto cache = open_mail_cache(path());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(cache) << cache.error();
        // Only the fixed start of the message is checked, as the reason after it comes from the
        // kind of damage.
        EXPECT_NE(err.find("[mail] cache ilegível, recriando: Cache do e-mail: "), std::string::npos) << err;
        EXPECT_EQ(read_text(with(path(), ".bad")), damaged);
        // The contents are compared, not the existence of the files, because the new database is
        // open in WAL mode and may have its own files under these names.
        EXPECT_NE(read_text(with(path(), "-wal")), "stale log");
        EXPECT_NE(read_text(with(path(), "-shm")), "stale shm");
        EXPECT_EQ(count("PRAGMA user_version"), kCacheSchemaVersion);
        // A write shows that the recreated cache can be used, not just opened.
        EXPECT_TRUE(cache_put_folders(**cache, "acc", std::vector<kelo::model::MailFolder>{}));
    }
}

TEST_F(CacheTest, LockedFileIsLeftAloneAndTheProcessGoesWithoutCache) {
    {
        auto cache = open();
        ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    }
    auto other = raw();
    // In WAL mode this transaction holds the only write lock while others can still read. The
    // deletion stays uncommitted, so the rollback below brings the folder row back.
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE; DELETE FROM folders;"));

    testing::internal::CaptureStderr();
    MailCacheSlot slot;
    // The callable gives the directory, not the file. The short timeout makes the opening give up
    // after about 50 ms of waiting for a lock that this test does not release until later.
    auto cache = slot.get([&] { return kelo::Result<std::filesystem::path>(path().parent_path()); },
                          {.busy_timeout = std::chrono::milliseconds(50)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(cache);
    EXPECT_NE(err.find("[mail] cache local indisponível: Cache do e-mail: database is locked"), std::string::npos)
        << err;
    // A lock says nothing about the file's content. Treating it as damage would move a sound cache
    // away while another connection is using it, so neither the message nor the .bad copy may
    // appear.
    EXPECT_EQ(err.find("recriando"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(with(path(), ".bad")));

    ASSERT_TRUE(other.exec("ROLLBACK"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 1);
    // No second attempt in this process.
    EXPECT_FALSE(slot.get([&] { return kelo::Result<std::filesystem::path>(path().parent_path()); }));
}

TEST_F(CacheTest, SlotOpensOnceForConcurrentCallers) {
    MailCacheSlot slot;
    // Atomic because either thread may be the one that runs the callable.
    std::atomic<int> calls = 0;
    auto dir = [&] {
        ++calls;
        return kelo::Result<std::filesystem::path>(path().parent_path());
    };
    MailCacheHandle a, b;
    std::thread t1([&] { a = slot.get(dir); });
    std::thread t2([&] { b = slot.get(dir); });
    // Each thread writes its own handle, and the joins must come before the handles are read.
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    // Equal handles mean that both callers share one cache, whichever of them came first.
    EXPECT_EQ(a, b);
    EXPECT_EQ(calls.load(), 1);

    MailCacheSlot failing;
    testing::internal::CaptureStderr();
    // When the directory itself cannot be found, the caller gets an empty handle and the log line
    // carries the callable's error as it is, without the "Cache do e-mail:" prefix seen on
    // database errors.
    EXPECT_FALSE(failing.get([] { return kelo::Result<std::filesystem::path>(kelo::fail("sem pasta de dados")); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[mail] cache local indisponível: sem pasta de dados\n");
}

TEST_F(CacheTest, RunCacheTaskTurnsAnEscapedExceptionIntoCacheError) {
    auto cache = open();
    // The return type has to be written out, because a lambda that only throws would be deduced as
    // void.
    auto r = run_cache_task(cache, [](MailCache&) -> kelo::Result<int> { throw std::runtime_error("boom"); });
    EXPECT_EQ(r, kelo::Result<int>(kelo::fail("Cache do e-mail: boom")));
    // The same handle still works after the exception. Two levels are checked: the task succeeds,
    // and the value inside is empty because no folders were stored for "acc".
    auto ok = run_cache_task(cache, [](MailCache& c) { return cache_get_folders(c, "acc"); });
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok);
}

// The purge leaves no row, no free page and no log frame with the account's
// mail, and every remaining search row still belongs to its summary after
// the VACUUM (the rowids of the other account are not contiguous).
TEST_F(CacheTest, PurgeRemovesTheAccountAndKeepsSearchRowsOnTheirSummaries) {
    auto cache = open();
    for (std::uint32_t uid = 1; uid <= 40; ++uid) {
        // Odd uids belong to the account to be removed and even ones to the account that stays, 20
        // each. The remaining rows thus have gaps in their rowids, which VACUUM may renumber in a
        // table without an INTEGER PRIMARY KEY, breaking their link to search.
        const bool gone = uid % 2;
        auto s = kelo::test::summary(gone ? "gone" : "kept", "INBOX", 5, uid, "2024-05-01T10:00:00Z",
                                     (gone ? "xilofonetriste " : "orquideaalegre ") + std::to_string(uid));
        ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(s, gone ? "segredoantigo" : "corpo mantido")));
    }
    ASSERT_TRUE(cache_put_folders(*cache, "gone", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));

    ASSERT_TRUE(cache_purge_account(*cache, "gone"));
    // Purging an account without rows is a success, not an error.
    ASSERT_TRUE(cache_purge_account(*cache, "never-there"));

    // A command that finished on the server just before the deletion stores
    // its results afterwards: nothing of the account comes back.
    auto late = kelo::test::summary("gone", "INBOX", 5, 99, "2024-05-01T10:00:00Z", "xilofonetriste tarde");
    // The late writes report success although they store nothing, so a command that is still
    // finishing does not fail because its account was removed.
    ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(late, "segredoantigo")));
    ASSERT_TRUE(cache_replace_folder_page(*cache, "gone", "INBOX", std::vector{late}, std::nullopt));
    ASSERT_TRUE(cache_put_folders(*cache, "gone", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));

    for (const char* table : {"summaries", "messages", "folders"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id='gone'"), 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM search"), 20);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search JOIN summaries s ON s.rowid = search.rowid "
                    "WHERE search.subject = json_extract(s.json, '$.subject')"),
              20);
    // Every kept subject contains the first word, so the number decides. Getting uid 12 shows that
    // the index leads to the right summary after the purge.
    auto found = cache_search(*cache, "orquideaalegre 12", {});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].uid, 12u);

    // Old log frames could still hold the removed text, so the log has to be emptied as well as
    // the database. With it empty, the main file read next holds all the stored data.
    EXPECT_EQ(std::filesystem::file_size(with(path(), "-wal")), 0u);
    const std::string bytes = read_text(path());
    EXPECT_EQ(bytes.find("xilofonetriste"), std::string::npos);
    EXPECT_EQ(bytes.find("segredoantigo"), std::string::npos);
    // The control for the two searches above: text that was kept can be found in the raw bytes, so
    // not finding the removed words means something.
    EXPECT_NE(bytes.find("orquideaalegre"), std::string::npos);
}

// Opening purges the accounts that are no longer stored, as a removal
// does, whichever tables hold their rows; stored ids that cannot be read
// remove nothing.
TEST_F(CacheTest, PurgeOfRemovedAccountsKeepsOnlyStoredOnes) {
    auto cache = open();
    for (const char* account : {"fica", "saiu", "tambem-saiu"}) {
        const bool gone = std::string_view(account) != "fica";
        auto s = kelo::test::summary(account, "INBOX", 5, 1, "2024-05-01T10:00:00Z",
                                     gone ? "xilofonetriste" : "orquideaalegre");
        ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(s, gone ? "segredoantigo" : "corpo mantido")));
        ASSERT_TRUE(cache_put_folders(*cache, account, std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    }
    // Removed accounts whose rows are in one table only, sorted before,
    // between and after the others.
    ASSERT_TRUE(cache_put_folders(*cache, "a-so-pastas", std::vector<kelo::model::MailFolder>{{"Arquivo", "Arquivo"}}));
    ASSERT_TRUE(cache_put_folders(*cache, "zz-so-pastas", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    auto listed = kelo::test::summary("g-so-lista", "INBOX", 5, 2, "2024-05-01T10:00:00Z", "xilofonetriste");
    ASSERT_TRUE(cache_replace_folder_page(*cache, "g-so-lista", "INBOX", std::vector{listed}, std::nullopt));
    // Inserted directly because cache_put_message also writes a summary, and this account must
    // have a row in messages alone.
    exec(
        "INSERT INTO messages (account_id, folder, uidvalidity, uid, json) "
        "VALUES ('t-so-mensagem', 'INBOX', 5, 3, '{\"segredo\":\"segredoantigo\"}')");
    // An error while reading the stored ids must not be taken for an empty set, which would purge
    // every account. The error is passed on unchanged.
    auto unreadable = [] { return kelo::Result<std::set<std::string, std::less<>>>(kelo::fail("ilegível")); };
    EXPECT_EQ(cache_purge_removed_accounts(*cache, unreadable).error(), "ilegível");
    // Three summaries come from the stored messages and one from the folder page; the accounts
    // with only folders or only a message add none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries"), 4);

    // "sem-cache" is stored but has no rows here, which must not cause an error.
    auto stored = [] { return kelo::Result<std::set<std::string, std::less<>>>({"fica", "sem-cache"}); };
    ASSERT_TRUE(cache_purge_removed_accounts(*cache, stored));
    for (const char* table : {"summaries", "messages", "folders"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id <> 'fica'"), 0) << table;
    // Only the message of "fica" is left in the index.
    EXPECT_EQ(count("SELECT COUNT(*) FROM search"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 1);
    const std::string bytes = read_text(path());
    EXPECT_EQ(bytes.find("xilofonetriste"), std::string::npos);
    EXPECT_EQ(bytes.find("segredoantigo"), std::string::npos);
    EXPECT_NE(bytes.find("orquideaalegre"), std::string::npos);

    // A late write of a purged account brings nothing back.
    auto late = kelo::test::summary("saiu", "INBOX", 5, 2, "2024-05-01T10:00:00Z", "xilofonetriste");
    // Accounts removed this way refuse later writes just as those removed by cache_purge_account
    // do, again with a successful result.
    ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(late, "segredoantigo")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM summaries WHERE account_id = 'saiu'"), 0);
}

}  // namespace

// A message's JSON is written into its row a piece at a time: each row,
// stored anew or over an older version (whose row keeps its place), holds
// the JSON text the message gives, read back as text and as the message.
TEST_F(CacheTest, StoredMessageRowsHoldTheirOwnJson) {
    auto cache = open();
    // 3 << 20 is 3,145,728 characters, long enough for writing in pieces to matter. The word at
    // the end would be missing if the last piece were lost.
    auto first = kelo::test::message(kelo::test::summary("a1", "INBOX", 5, 1, "2024-05-01T10:00:00Z", "um"),
                                     std::string(3 << 20, 'x') + " primeiro");
    auto second =
        kelo::test::message(kelo::test::summary("a1", "INBOX", 5, 2, "2024-05-02T10:00:00Z", "dois"), "segundo");
    ASSERT_TRUE(cache_put_message(*cache, first));
    ASSERT_TRUE(cache_put_message(*cache, second));
    // The new text is far shorter than the old one, so any remainder of the earlier JSON would
    // show in the comparisons below. Another message was stored in between, so the row being
    // replaced is not the latest.
    first.text = "primeiro, mais curto";
    ASSERT_TRUE(cache_put_message(*cache, first));

    auto db = raw();
    for (const auto* m : {&first, &second}) {
        // The cast gives text whether the value is stored as text or as a blob. The uid alone is
        // enough to select a row, as the two messages have different ones.
        auto st = db.prepare("SELECT CAST(json AS TEXT) FROM messages WHERE uid=?1");
        ASSERT_TRUE(st && st->bind(1, std::int64_t{m->summary.uid}));
        ASSERT_TRUE(st->step().value_or(false));
        EXPECT_EQ(st->text(0).value_or(""), kelo::model::write_mail_message(*m)) << m->summary.uid;
        EXPECT_EQ(cache_get_message(*cache, MessageKey::of(m->summary)).value(), *m) << m->summary.uid;
    }
    // Three writes leave two rows, since the third one has the key of the first.
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 2);
    // "curto" occurs only in the replaced text, so finding it shows that the search row was
    // updated together with the message.
    auto found = cache_search(*cache, "curto", {});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].uid, 1u);
}
