#pragma once
// The mail cache: one SQLite file ("mail-cache.sqlite" in the data folder)
// with each account's folder list, the summaries of listed messages, the
// messages read in full and a full-text index over subjects, senders and
// bodies. One connection serves the process, behind one mutex; every cache
// operation (cache_summaries.h, cache_messages.h) holds it for its whole run,
// so operations never interleave and a transaction never spans two of them.
//
// Opening applies the schema (version 3 in user_version). Files of versions
// 1 and 2 are migrated, their rows kept (see cache_order.h and
// search_parts.h); any other version drops the tables first. A file SQLite calls not a database or
// corrupt is set aside as "mail-cache.sqlite.bad" (its -wal and -shm files
// removed) and created anew, once. Any other failure (busy, locked, I/O,
// disk full, no permission) leaves the file alone and the process without a
// cache.
//
// Every failure reaches the caller as "Cache do e-mail: {}"; the cache
// itself logs only when opening.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"
#include "mail/cache/sqlite.h"

namespace kelo::mail {

inline constexpr std::string_view kCacheFileName = "mail-cache.sqlite";
inline constexpr int kCacheSchemaVersion = 3;

class MailCache {
public:
    explicit MailCache(sqlite::Database db) : db_(std::move(db)) {}
    MailCache(const MailCache&) = delete;
    MailCache& operator=(const MailCache&) = delete;

    // The connection for one operation, locked until the Use is dropped.
    class Use {
    public:
        explicit Use(MailCache& cache) : lock_(cache.mu_), cache_(cache) {}
        sqlite::Database& db() { return cache_.db_; }
        // True once the account's rows were purged in this run: writes that
        // would add rows for it are skipped, so an operation that finished
        // on the server just before the account was deleted cannot bring
        // its mail back. (Account ids are never reused.)
        bool purged(std::string_view account_id) const { return cache_.purged_.contains(account_id); }
        void mark_purged(std::string_view account_id) { cache_.purged_.emplace(account_id); }

    private:
        std::unique_lock<std::mutex> lock_;
        MailCache& cache_;
    };
    Use use() { return Use(*this); }

private:
    std::mutex mu_;
    sqlite::Database db_;
    std::set<std::string, std::less<>> purged_;
};

using MailCacheHandle = std::shared_ptr<MailCache>;

struct CacheOpenOptions {
    // How long a statement waits for another connection's lock.
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
};

// "Cache do e-mail: {}" with the failure's own text.
std::string cache_error(std::string_view what);
std::string cache_error(const sqlite::SqlError& e);

// Opens the cache file at `path` (its folder created private when missing),
// repairing a damaged file once.
Result<MailCacheHandle> open_mail_cache(const std::filesystem::path& path, const CacheOpenOptions& options = {});

// The cache of the data folder, or none (after the line "[mail] cache local
// indisponível: {}" on standard error).
MailCacheHandle init_mail_cache(const Result<std::filesystem::path>& data_dir, const CacheOpenOptions& options = {});

// The process's cache: opened by the first caller that needs it, then the
// same handle (or none) for every caller until the process ends. Callers
// that arrive during the opening wait for it.
class MailCacheSlot {
public:
    // `prepare`, when given, runs once on the cache just opened, before any
    // caller gets it.
    MailCacheHandle get(const std::function<Result<std::filesystem::path>()>& data_dir,
                        const CacheOpenOptions& options = {},
                        const std::function<void(const MailCacheHandle&)>& prepare = nullptr);

private:
    std::once_flag once_;
    MailCacheHandle cache_;
};

// Removes every row of the account in one transaction, then merges the
// full-text index, rebuilds the file and truncates the write-ahead log, so
// nothing of the account's mail stays in the file's free pages or log. Later
// writes for the account are skipped for the rest of the run (see
// MailCache::Use::purged). An end of the process at any point leaves either
// all of the account's rows or none.
Result<void> cache_purge_account(MailCache& cache, std::string_view account_id);

// The ids of the accounts that are stored now, or the failure's text.
using StoredAccountIds = std::function<Result<std::set<std::string, std::less<>>>()>;

// Purges, as cache_purge_account does, every account that has rows in the
// cache but is not among `stored_ids`: what a removal left behind when the
// process ended before its purge, or what another running instance stored
// for an account just removed. The ids are asked for under the file's write
// lock, so an account saved by another instance before it stored anything
// is always among them. When they cannot be read, nothing is removed.
Result<void> cache_purge_removed_accounts(MailCache& cache, const StoredAccountIds& stored_ids);

// Runs one cache operation with its own reference to the cache. The work
// blocks the calling worker thread (commands run on the worker pool); an
// exception that escapes the operation becomes "Cache do e-mail: {}".
template <class Op>
auto run_cache_task(const MailCacheHandle& cache, Op&& op) -> std::invoke_result_t<Op, MailCache&> {
    MailCacheHandle own = cache;
    if (!own) return fail(cache_error("indisponível"));
    try {
        return std::forward<Op>(op)(*own);
    } catch (const std::exception& e) {
        return fail(cache_error(e.what()));
    } catch (...) {
        return fail(cache_error("falha inesperada"));
    }
}

}  // namespace kelo::mail
