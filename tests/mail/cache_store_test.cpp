// The mail cache file on disk: the schema of a new profile, another schema
// version, the repair of a damaged file (and none of a locked one), the
// process's one opening, and the purge of an account.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cache_fixture.h"
#include "mail/cache.h"
#include "mail/cache_messages.h"
#include "mail/cache_summaries.h"

using namespace kelo::mail;
using kelo::test::CacheTest;
using kelo::test::read_text;
using kelo::test::write_text;

namespace {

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
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                    "('summaries','messages','folders','search','summaries_by_date')"),
              5);
    auto db = raw();
    auto st = db.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->text(0).value_or(""), "wal");
}

TEST_F(CacheTest, AnotherSchemaVersionStartsEmpty) {
    {
        auto cache = open();
        ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    }
    exec("PRAGMA user_version = 2");
    auto cache = open();
    ASSERT_TRUE(cache);
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 0);
    // The same version keeps what is there.
    ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    cache.reset();
    open();
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 1);
}

TEST_F(CacheTest, DamagedFileIsSetAsideAndRecreated) {
    struct Case {
        const char* name;
        std::function<void(CacheTest&)> damage;
    };
    const Case cases[] = {
        {"not a database",
         [](CacheTest& t) {
             std::filesystem::create_directories(t.path().parent_path());
             write_text(t.path(), std::string(8192, 'x'));
         }},
        {"schema page overwritten",
         [](CacheTest& t) {
             {
                 auto cache = t.open();
                 ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"a", "a"}}));
             }
             std::fstream f(t.path(), std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             f << std::string(3000, '\x7f');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(path().parent_path(), ec);
        c.damage(*this);
        const std::string damaged = read_text(path());
        write_text(with(path(), ".bad"), "older copy");
        write_text(with(path(), "-wal"), "stale log");
        write_text(with(path(), "-shm"), "stale shm");

        testing::internal::CaptureStderr();
        auto cache = open_mail_cache(path());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(cache) << cache.error();
        EXPECT_NE(err.find("[mail] cache ilegível, recriando: Cache do e-mail: "), std::string::npos) << err;
        EXPECT_EQ(read_text(with(path(), ".bad")), damaged);
        EXPECT_NE(read_text(with(path(), "-wal")), "stale log");
        EXPECT_NE(read_text(with(path(), "-shm")), "stale shm");
        EXPECT_EQ(count("PRAGMA user_version"), 1);
        EXPECT_TRUE(cache_put_folders(**cache, "acc", std::vector<kelo::model::MailFolder>{}));
    }
}

TEST_F(CacheTest, LockedFileIsLeftAloneAndTheProcessGoesWithoutCache) {
    {
        auto cache = open();
        ASSERT_TRUE(cache_put_folders(*cache, "acc", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));
    }
    auto other = raw();
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE; DELETE FROM folders;"));

    testing::internal::CaptureStderr();
    MailCacheSlot slot;
    auto cache = slot.get([&] { return kelo::Result<std::filesystem::path>(path().parent_path()); },
                          {.busy_timeout = std::chrono::milliseconds(50)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(cache);
    EXPECT_NE(err.find("[mail] cache local indisponível: Cache do e-mail: database is locked"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("recriando"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(with(path(), ".bad")));

    ASSERT_TRUE(other.exec("ROLLBACK"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders"), 1);
    // No second attempt in this process.
    EXPECT_FALSE(slot.get([&] { return kelo::Result<std::filesystem::path>(path().parent_path()); }));
}

TEST_F(CacheTest, SlotOpensOnceForConcurrentCallers) {
    MailCacheSlot slot;
    std::atomic<int> calls = 0;
    auto dir = [&] {
        ++calls;
        return kelo::Result<std::filesystem::path>(path().parent_path());
    };
    MailCacheHandle a, b;
    std::thread t1([&] { a = slot.get(dir); });
    std::thread t2([&] { b = slot.get(dir); });
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(calls.load(), 1);

    MailCacheSlot failing;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(failing.get([] { return kelo::Result<std::filesystem::path>(kelo::fail("sem pasta de dados")); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[mail] cache local indisponível: sem pasta de dados\n");
}

TEST_F(CacheTest, RunCacheTaskTurnsAnEscapedExceptionIntoCacheError) {
    auto cache = open();
    auto r = run_cache_task(cache, [](MailCache&) -> kelo::Result<int> { throw std::runtime_error("boom"); });
    EXPECT_EQ(r, kelo::Result<int>(kelo::fail("Cache do e-mail: boom")));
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
        const bool gone = uid % 2;
        auto s = kelo::test::summary(gone ? "gone" : "kept", "INBOX", 5, uid, "2024-05-01T10:00:00Z",
                                     (gone ? "xilofonetriste " : "orquideaalegre ") + std::to_string(uid));
        ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(s, gone ? "segredoantigo" : "corpo mantido")));
    }
    ASSERT_TRUE(cache_put_folders(*cache, "gone", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));

    ASSERT_TRUE(cache_purge_account(*cache, "gone"));
    ASSERT_TRUE(cache_purge_account(*cache, "never-there"));

    // A command that finished on the server just before the deletion stores
    // its results afterwards: nothing of the account comes back.
    auto late = kelo::test::summary("gone", "INBOX", 5, 99, "2024-05-01T10:00:00Z", "xilofonetriste tarde");
    ASSERT_TRUE(cache_put_message(*cache, kelo::test::message(late, "segredoantigo")));
    ASSERT_TRUE(cache_replace_folder_page(*cache, "gone", "INBOX", std::vector{late}, std::nullopt));
    ASSERT_TRUE(cache_put_folders(*cache, "gone", std::vector<kelo::model::MailFolder>{{"INBOX", "INBOX"}}));

    for (const char* table : {"summaries", "messages", "folders"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE account_id='gone'"), 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM search"), 20);
    EXPECT_EQ(count("SELECT COUNT(*) FROM search JOIN summaries s ON s.rowid = search.rowid "
                    "WHERE search.subject = json_extract(s.json, '$.subject')"),
              20);
    auto found = cache_search(*cache, "orquideaalegre 12", {});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].uid, 12u);

    EXPECT_EQ(std::filesystem::file_size(with(path(), "-wal")), 0u);
    const std::string bytes = read_text(path());
    EXPECT_EQ(bytes.find("xilofonetriste"), std::string::npos);
    EXPECT_EQ(bytes.find("segredoantigo"), std::string::npos);
    EXPECT_NE(bytes.find("orquideaalegre"), std::string::npos);
}

}  // namespace
