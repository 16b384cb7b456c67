#pragma once
// A small RAII layer over one SQLite connection: the database handle, prepared
// statements with numbered parameters, column reads and a transaction guard
// that rolls back unless it was committed. Failures are values carrying
// SQLite's extended result code and its message.
//
// A Database is used by one thread at a time; the owner serialises access.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace kelo::mail::sqlite {

struct SqlError {
    int code = 0;  // SQLite's extended result code
    std::string message;

    int primary() const { return code & 0xff; }
    // The file is not a database, or its structure is damaged.
    bool damaged_file() const;
};

template <class T>
using SqlResult = std::expected<T, SqlError>;

class Database;

// One prepared statement. Either owned (finalised when dropped) or borrowed
// from the connection's cache (reset and unbound when dropped, kept for the
// next use).
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1.
    SqlResult<void> bind(int index, std::string_view text);
    // The text read where it is, not copied: it must stay as it is until the
    // statement is reset or dropped (a large body, say).
    SqlResult<void> bind_borrowed(int index, std::string_view text);
    SqlResult<void> bind(int index, std::int64_t value);
    SqlResult<void> bind_null(int index);

    // True when a row is ready, false when the statement has finished.
    SqlResult<bool> step();
    // Steps until the statement finishes, ignoring any rows.
    SqlResult<void> run();

    // Back to before the first step, with no parameters bound.
    void reset();

    // Columns of the current row, numbered from 0.
    std::int64_t int64(int column) const;
    // Fails only when SQLite cannot produce the text (out of memory).
    SqlResult<std::string> text(int column) const;
    bool is_null(int column) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
    SqlError error(int rc) const;
    SqlResult<void> bind_text(int index, std::string_view text, void (*lifetime)(void*));

    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool owned_;
};

class Database {
public:
    // Opens (read-write, created when missing) the file at `path`.
    static SqlResult<Database> open(const std::filesystem::path& path);

    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    ~Database();

    // How long a statement waits for another connection's lock before it
    // fails with SQLITE_BUSY.
    void set_busy_timeout(int milliseconds);

    // Runs a batch of statements separated by ";".
    SqlResult<void> exec(std::string_view batch);
    // A statement of its own, finalised when dropped.
    SqlResult<Statement> prepare(std::string_view sql);
    // A statement kept by the connection for every later use of the same
    // text; the returned handle resets it when dropped. One use at a time per
    // text.
    SqlResult<Statement> cached(std::string_view sql);

    // Writes `bytes` over the start of the BLOB at `column` of row `rowid`
    // of `table` (a zeroblob of at least that size put there before), a
    // piece at a time: SQLite never holds a copy of the whole value.
    SqlResult<void> write_blob(const char* table, const char* column, std::int64_t rowid, std::string_view bytes);

    // Unbinds the parameters of every statement of the connection that is
    // not running and whose text holds `sql_part`, those SQLite's own
    // modules prepare included: the full-text module keeps a row's values
    // bound to its insert into the content table until the next row, a
    // copy of a large body held for nothing.
    void clear_idle_bindings(std::string_view sql_part);

    // The rowid of the last row this connection inserted.
    std::int64_t last_insert_rowid() const;

    bool in_transaction() const;
    SqlError last_error() const;
    sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    void close();

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// "BEGIN DEFERRED" on creation; "COMMIT" through commit(); when dropped
// before a successful commit and a transaction is still open, "ROLLBACK"
// (whose failure is ignored).
class Transaction {
public:
    static SqlResult<Transaction> begin(Database& db);
    // "BEGIN IMMEDIATE": the file's write lock is taken at once, so what the
    // transaction reads stays as it is until the commit.
    static SqlResult<Transaction> begin_immediate(Database& db);

    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    SqlResult<void> commit();

private:
    explicit Transaction(Database* db) : db_(db) {}
    Database* db_;
};

}  // namespace kelo::mail::sqlite
