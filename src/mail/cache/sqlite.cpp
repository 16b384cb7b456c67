/*
 * Compiles, binds and steps SQL over one SQLite connection and turns failing result codes into
 * values. Text goes in through the bind calls, step() moves through the rows, and the column reads
 * copy values out before the next step or reset. Handles from cached() share a compiled statement
 * that the connection owns, so they must be dropped before the Database closes, and two live
 * handles of one text would disturb each other. A Transaction keeps the address of its Database,
 * which must therefore stay where it is until the transaction ends.
 */
#include "mail/cache/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace kelo::mail::sqlite {
namespace {

SqlError error_of(sqlite3* db, int rc) {
    if (!db) return {rc, sqlite3_errstr(rc)};
    // Only the low byte is compared, as it holds the primary code: 266 (SQLITE_IOERR_READ) and 10
    // (SQLITE_IOERR) agree, and the more precise 266 is returned.
    int code = sqlite3_extended_errcode(db);
    // The connection's last error may belong to an older call when `rc`
    // comes from an API that does not set it.
    if ((code & 0xff) != (rc & 0xff)) return {rc, sqlite3_errstr(rc)};
    return {code, sqlite3_errmsg(db)};
}

SqlError too_long() { return {SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)}; }

}  // namespace

// Comparing the primary code also catches the extended forms, such as 267 (SQLITE_CORRUPT_VTAB),
// whose low byte is 11.
bool SqlError::damaged_file() const { return primary() == SQLITE_NOTADB || primary() == SQLITE_CORRUPT; }

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}

Statement::~Statement() {
    // A moved-from handle holds no statement and must leave the shared one alone.
    if (!stmt_) return;
    if (owned_)
        sqlite3_finalize(stmt_);
    else
        reset();
}

void Statement::reset() {
    // The result is ignored because sqlite3_reset only repeats the failure that the last step
    // already reported.
    sqlite3_reset(stmt_);
    // Resetting alone keeps the bindings; clearing them also lets go of the pointer bind_borrowed
    // left, so its text may be freed afterwards.
    sqlite3_clear_bindings(stmt_);
}

SqlError Statement::error(int rc) const { return error_of(db_, rc); }

SqlResult<void> Statement::bind(int index, std::string_view text) { return bind_text(index, text, SQLITE_TRANSIENT); }

SqlResult<void> Statement::bind_borrowed(int index, std::string_view text) {
    return bind_text(index, text, SQLITE_STATIC);
}

SqlResult<void> Statement::bind_text(int index, std::string_view text, void (*lifetime)(void*)) {
    // SQLite takes the length as an int, so the size is checked before the cast could wrap it.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(too_long());
    int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), lifetime);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlResult<void> Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlResult<void> Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error(rc));
}

SqlResult<void> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

SqlResult<std::string> Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    // Asked for after the text, since sqlite3_column_text may convert the value and the byte count
    // must be that of the converted form.
    int n = sqlite3_column_bytes(stmt_, column);
    if (!p) {
        // A null pointer means either SQL NULL or a failed allocation. NULL reads as an empty
        // string, which is_null() tells apart from a stored empty text.
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::string();
        return std::unexpected(error(SQLITE_NOMEM));
    }
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// ---- Database ----

SqlResult<Database> Database::open(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed;
        // the error is copied first.
        SqlError e = error_of(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    return Database(db);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    // Cached statements are finalised before the connection closes. With sqlite3_close_v2, an
    // owned Statement still alive merely delays the real close until it is finalised.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void Database::set_busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

SqlResult<void> Database::exec(std::string_view batch) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string sql(batch);
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

SqlResult<Statement> Database::prepare(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(too_long());
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return Statement(db_, stmt, true);
}

SqlResult<Statement> Database::cached(std::string_view sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) return Statement(db_, it->second, false);
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(too_long());
    sqlite3_stmt* stmt = nullptr;
    int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    // Reached only after a successful compile, so a failed text is compiled afresh next time.
    cache_.emplace(std::string(sql), stmt);
    return Statement(db_, stmt, false);
}

SqlResult<void> Database::write_blob(const char* table, const char* column, std::int64_t rowid,
                                     std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(too_long());
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(db_, "main", table, column, rowid, 1, &blob);
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; rc == SQLITE_OK && at < bytes.size(); at += kPiece) {
        // A value of 2,500,000 bytes goes out as 1,048,576 at offset 0, as many at 1,048,576, and
        // the last 402,848 at 2,097,152.
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        rc = sqlite3_blob_write(blob, bytes.data() + at, static_cast<int>(n), static_cast<int>(at));
    }
    SqlResult<void> out;
    // Read before the close below, which could replace the connection's last error.
    if (rc != SQLITE_OK) out = std::unexpected(error_of(db_, rc));
    if (blob && sqlite3_blob_close(blob) != SQLITE_OK && out) out = std::unexpected(last_error());
    return out;
}

void Database::clear_idle_bindings(std::string_view sql_part) {
    for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st; st = sqlite3_next_stmt(db_, st)) {
        const char* sql = sqlite3_sql(st);
        // A statement in the middle of its rows is skipped, as its parameters are still in use.
        if (!sqlite3_stmt_busy(st) && sql && std::string_view(sql).find(sql_part) != std::string_view::npos)
            sqlite3_clear_bindings(st);
    }
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Database::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

SqlError Database::last_error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }

// ---- Transaction ----

SqlResult<Transaction> Transaction::begin(Database& db) {
    if (auto r = db.exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    return Transaction(&db);
}

SqlResult<Transaction> Transaction::begin_immediate(Database& db) {
    if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    return Transaction(&db);
}

Transaction::~Transaction() {
    // SQLite ends the transaction by itself after some errors, such as a full disk, and then
    // nothing is left to roll back.
    if (db_ && db_->in_transaction()) (void)db_->exec("ROLLBACK");
}

SqlResult<void> Transaction::commit() {
    auto r = db_->exec("COMMIT");
    // After a failed commit, for instance on SQLITE_BUSY, the pointer stays, so the caller can try
    // again or let the destructor roll back.
    if (r) db_ = nullptr;
    return r;
}

}  // namespace kelo::mail::sqlite
