#include "mail/cache/cache.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/log.h"
#include "mail/cache/cache_order.h"
#include "platform/data_dir.h"

namespace kelo::mail {
namespace {

namespace fs = std::filesystem;
using sqlite::Database;
using sqlite::SqlError;
using sqlite::SqlResult;

constexpr std::string_view kDropAll =
    "DROP TABLE IF EXISTS search; DROP TABLE IF EXISTS search_parts; DROP TABLE IF EXISTS search_part_owners;\n"
    "                 DROP TABLE IF EXISTS summaries;\n"
    "                 DROP TABLE IF EXISTS messages; DROP TABLE IF EXISTS folders;";

constexpr std::string_view kPragmas = "PRAGMA journal_mode = WAL; PRAGMA secure_delete = ON;";

// How the cache writes, for storing listings of many messages.
// The log (the "-wal" file) is copied back into the database once it holds
// 20,000 pages rather than SQLite's 1,000. Its bound: about 80 MB (20,000
// pages of 4 KiB) plus the commit that passed the mark, more only while a
// reader holds a copy back off; the file keeps that size until the purge's
// compaction empties it or the last connection closes and removes it.
// What users gain: one page of messages after another rewrites the same
// index pages, and each copy back wrote and synced them again, so a large
// folder's first listing (50,000 messages) is stored in about a fifth less
// time, for those 80 MB of disk while the application runs.
// A commit writes the log without waiting for the disk (the log is synced at
// each copy back): a crash of the application loses nothing, a crash of the
// system may lose the last pages stored, which the next listing brings
// back; the database stays whole either way.
constexpr std::string_view kWriting = "PRAGMA wal_autocheckpoint = 20000; PRAGMA synchronous = NORMAL;";

constexpr std::string_view kSchema = R"(CREATE TABLE IF NOT EXISTS summaries (
    account_id  TEXT NOT NULL,
    folder      TEXT NOT NULL,
    uidvalidity INTEGER NOT NULL,
    uid         INTEGER NOT NULL,
    date        TEXT NOT NULL,
    json        TEXT NOT NULL,
    UNIQUE (account_id, folder, uidvalidity, uid)
);
CREATE INDEX IF NOT EXISTS summaries_by_date ON summaries (account_id, folder, date DESC, uid DESC);
CREATE TABLE IF NOT EXISTS messages (
    account_id  TEXT NOT NULL,
    folder      TEXT NOT NULL,
    uidvalidity INTEGER NOT NULL,
    uid         INTEGER NOT NULL,
    json        TEXT NOT NULL,
    PRIMARY KEY (account_id, folder, uidvalidity, uid)
);
CREATE TABLE IF NOT EXISTS folders (
    account_id TEXT PRIMARY KEY,
    json       TEXT NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(subject, sender, body, tokenize = 'unicode61 remove_diacritics 2',
    prefix = '2 3 4');
CREATE VIRTUAL TABLE IF NOT EXISTS search_parts USING fts5(owner UNINDEXED, body,
    tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3 4');
CREATE TABLE IF NOT EXISTS search_part_owners (part INTEGER PRIMARY KEY, owner INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS search_part_owners_by_owner ON search_part_owners (owner);
CREATE TRIGGER IF NOT EXISTS search_part_owners_drop AFTER DELETE ON search_part_owners
    BEGIN DELETE FROM search_parts WHERE rowid = old.part; END;)";

// Version 2 kept a part's owner only in the full-text table, where finding
// the parts of one owner read every part: the owners move into their
// indexed table.
constexpr std::string_view kPartOwnersV3 =
    "INSERT INTO search_part_owners (part, owner) SELECT rowid, owner FROM search_parts WHERE owner IS NOT NULL;";

// Version 1 gave summaries their rowids in arrival order and had no prefix
// index: the summaries take the rowids of their dates (cache_order.h) and
// the search rows move into a table with the index, texts unchanged.
constexpr std::string_view kSearchV2 = R"(CREATE VIRTUAL TABLE search_v2 USING fts5(subject, sender, body,
    tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3 4');
INSERT INTO search_v2 (rowid, subject, sender, body)
    SELECT m.new, s.subject, s.sender, s.body FROM search s JOIN temp.rowid_map m ON m.old = s.rowid;
DROP TABLE search;
ALTER TABLE search_v2 RENAME TO search;
DROP TABLE temp.rowid_map;)";

// The purge's closing batch. The search rows stay tied to their summaries
// across the VACUUM: SQLite keeps the rowids of a table that has an index
// (the UNIQUE constraint gives `summaries` one), and the full-text tables
// keep theirs as INTEGER PRIMARY KEY. A test guards this.
constexpr std::string_view kCompact =
    "INSERT INTO search(search) VALUES('optimize'); INSERT INTO search_parts(search_parts) VALUES('optimize');\n"
    "             VACUUM; PRAGMA wal_checkpoint(TRUNCATE);";

fs::path companion(const fs::path& db, std::string_view suffix) {
    fs::path p = db;
    p += suffix;
    return p;
}

SqlResult<int> read_version(Database& db) {
    auto st = db.prepare("PRAGMA user_version");
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return 0;
    return static_cast<int>(st->int64(0));
}

SqlResult<void> migrate_from_v1(Database& db) {
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = migrate_rowids(db); !r) return r;
    if (auto r = db.exec(kSearchV2); !r) return r;
    if (auto r = db.exec(fmt::format("PRAGMA user_version = {};", kCacheSchemaVersion)); !r) return r;
    return tx->commit();
}

SqlResult<void> apply_schema(Database& db) {
    auto version = read_version(db);
    if (!version) return std::unexpected(version.error());
    if (*version != kCacheSchemaVersion && *version != 1 && *version != 2)
        if (auto r = db.exec(kDropAll); !r) return r;
    if (auto r = db.exec(kPragmas); !r) return r;
    if (auto r = db.exec(kWriting); !r) return r;
    if (*version == 1)
        if (auto r = migrate_from_v1(db); !r) return r;
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = db.exec(kSchema); !r) return r;
    if (*version == 2)
        if (auto r = db.exec(kPartOwnersV3); !r) return r;
    if (auto r = db.exec(fmt::format("PRAGMA user_version = {};", kCacheSchemaVersion)); !r) return r;
    return tx->commit();
}

// The connection, or the failure (the connection closed). The file is made
// private before anything is written, so the log files SQLite creates beside
// it take its mode.
SqlResult<Database> open_with_schema(const fs::path& path, const CacheOpenOptions& options) {
    auto db = Database::open(path);
    if (!db) return std::unexpected(db.error());
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    db->set_busy_timeout(static_cast<int>(options.busy_timeout.count()));
    if (auto r = apply_schema(*db); !r) return std::unexpected(r.error());
    return db;
}

// Every row of the account, search rows first (they are found through
// its summaries).
SqlResult<void> delete_account_rows(Database& db, std::string_view account_id) {
    for (std::string_view sql : {
             "DELETE FROM search WHERE rowid IN (SELECT rowid FROM summaries WHERE account_id=?1)",
             "DELETE FROM search_part_owners WHERE owner IN (SELECT rowid FROM summaries WHERE account_id=?1)",
             "DELETE FROM summaries WHERE account_id=?1",
             "DELETE FROM messages WHERE account_id=?1",
             "DELETE FROM folders WHERE account_id=?1",
         }) {
        auto st = db.prepare(sql);
        if (!st) return std::unexpected(st.error());
        if (auto r = st->bind(1, account_id); !r) return r;
        if (auto r = st->run(); !r) return r;
    }
    return {};
}

// The accounts that have any row in the cache, read from each table one
// account at a time: each step seeks the next account id in an index that
// leads with it (summaries_by_date, the keys of messages and folders), so
// the opening that runs this costs the same with 50 or 50,000 messages
// held, where reading every row's id took tens of milliseconds.
constexpr std::string_view kCachedAccountIds = R"(WITH RECURSIVE
    s(id) AS (SELECT MIN(account_id) FROM summaries UNION ALL
              SELECT (SELECT MIN(account_id) FROM summaries WHERE account_id > s.id) FROM s WHERE s.id IS NOT NULL),
    m(id) AS (SELECT MIN(account_id) FROM messages UNION ALL
              SELECT (SELECT MIN(account_id) FROM messages WHERE account_id > m.id) FROM m WHERE m.id IS NOT NULL),
    f(id) AS (SELECT MIN(account_id) FROM folders UNION ALL
              SELECT (SELECT MIN(account_id) FROM folders WHERE account_id > f.id) FROM f WHERE f.id IS NOT NULL)
SELECT id FROM s WHERE id IS NOT NULL UNION SELECT id FROM m WHERE id IS NOT NULL
    UNION SELECT id FROM f WHERE id IS NOT NULL)";

SqlResult<std::vector<std::string>> cached_account_ids(Database& db) {
    auto st = db.prepare(kCachedAccountIds);
    if (!st) return std::unexpected(st.error());
    std::vector<std::string> ids;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return ids;
        auto id = st->text(0);
        if (!id) return std::unexpected(id.error());
        ids.push_back(std::move(*id));
    }
}

void set_aside(const fs::path& path) {
    std::error_code ec;
    fs::rename(path, companion(path, ".bad"), ec);
    fs::remove(companion(path, "-wal"), ec);
    fs::remove(companion(path, "-shm"), ec);
}

}  // namespace

std::string cache_error(std::string_view what) { return fmt::format("Cache do e-mail: {}", what); }
std::string cache_error(const SqlError& e) { return cache_error(e.message); }

Result<MailCacheHandle> open_mail_cache(const fs::path& path, const CacheOpenOptions& options) {
    if (path.has_parent_path())
        if (auto r = platform::ensure_private_dir(path.parent_path()); !r)
            return fail(fmt::format("Cache do e-mail: pasta {}: {}", path.parent_path().string(), r.error()));
    auto db = open_with_schema(path, options);
    if (!db && db.error().damaged_file()) {
        log_line(fmt::format("[mail] cache ilegível, recriando: {}", cache_error(db.error())));
        set_aside(path);
        db = open_with_schema(path, options);
    }
    if (!db) return fail(cache_error(db.error()));
    return std::make_shared<MailCache>(std::move(*db));
}

MailCacheHandle init_mail_cache(const Result<fs::path>& data_dir, const CacheOpenOptions& options) {
    Result<MailCacheHandle> cache =
        data_dir ? open_mail_cache(*data_dir / kCacheFileName, options) : fail(data_dir.error());
    if (cache) return *cache;
    log_line(fmt::format("[mail] cache local indisponível: {}", cache.error()));
    return nullptr;
}

MailCacheHandle MailCacheSlot::get(const std::function<Result<fs::path>()>& data_dir, const CacheOpenOptions& options,
                                   const std::function<void(const MailCacheHandle&)>& prepare) {
    std::call_once(once_, [&] {
        cache_ = init_mail_cache(data_dir(), options);
        if (cache_ && prepare) prepare(cache_);
    });
    return cache_;
}

Result<void> cache_purge_account(MailCache& cache, std::string_view account_id) {
    auto use = cache.use();
    use.mark_purged(account_id);
    auto& db = use.db();
    auto tx = sqlite::Transaction::begin_immediate(db);
    if (!tx) return fail(cache_error(tx.error()));
    if (auto r = delete_account_rows(db, account_id); !r) return fail(cache_error(r.error()));
    if (auto r = tx->commit(); !r) return fail(cache_error(r.error()));
    if (auto r = db.exec(kCompact); !r) return fail(cache_error(r.error()));
    return {};
}

Result<void> cache_purge_removed_accounts(MailCache& cache, const StoredAccountIds& stored_ids) {
    auto use = cache.use();
    auto& db = use.db();
    auto tx = sqlite::Transaction::begin_immediate(db);
    if (!tx) return fail(cache_error(tx.error()));
    auto stored = stored_ids();
    if (!stored) return fail(stored.error());
    auto cached = cached_account_ids(db);
    if (!cached) return fail(cache_error(cached.error()));
    bool purged = false;
    for (const auto& id : *cached) {
        if (stored->contains(id)) continue;
        use.mark_purged(id);
        if (auto r = delete_account_rows(db, id); !r) return fail(cache_error(r.error()));
        purged = true;
    }
    if (auto r = tx->commit(); !r) return fail(cache_error(r.error()));
    if (!purged) return {};
    if (auto r = db.exec(kCompact); !r) return fail(cache_error(r.error()));
    return {};
}

}  // namespace kelo::mail
