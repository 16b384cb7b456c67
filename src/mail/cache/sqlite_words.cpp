/*
 * Turns a text into the byte spans of its words by driving a tokenizer of SQLite's FTS5 module
 * directly, with no table involved. Opening fetches the module's interface through an SQL call,
 * looks the tokenizer up by name and creates an instance, which the object then owns until it is
 * destroyed. Each tokenizing call passes a callback that collects the spans, and every SQLite
 * failure comes back as an SqlError.
 */
#include "mail/cache/sqlite_words.h"

#include <sqlite3.h>

#include <climits>

namespace kelo::mail::sqlite {
namespace {

SqlError failure(int rc, const char* what) { return {rc, std::string(what) + ": " + sqlite3_errstr(rc)}; }

// The full-text module's interface, handed out through its function fts5().
SqlResult<fts5_api*> module_api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
    // fts5() writes the interface pointer into `api` during the step. The type string must match
    // exactly: on a mismatch SQLite hands the function NULL and `api` stays null, which the check
    // after finalize catches.
    if (rc == SQLITE_OK) rc = sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc, "fts5"));
    // xFindTokenizer needs interface version 2. `rc` is SQLITE_OK here, so a generic error code is
    // supplied.
    if (!api || api->iVersion < 2) return std::unexpected(failure(SQLITE_ERROR, "fts5"));
    return api;
}

}  // namespace

struct WordTokenizer::Impl {
    fts5_tokenizer calls{};
    Fts5Tokenizer* tokenizer = nullptr;
    // `tokenizer` is null until xCreate succeeds, so a failed open deletes nothing.
    ~Impl() {
        if (tokenizer) calls.xDelete(tokenizer);
    }
};

WordTokenizer::WordTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WordTokenizer::WordTokenizer(WordTokenizer&&) noexcept = default;
WordTokenizer::~WordTokenizer() = default;

SqlResult<WordTokenizer> WordTokenizer::open(Database& db, const char* name, std::span<const char* const> args) {
    auto api = module_api(db.handle());
    if (!api) return std::unexpected(api.error());
    auto impl = std::make_unique<Impl>();
    void* context = nullptr;
    int rc = (*api)->xFindTokenizer(*api, name, &context, &impl->calls);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc, name));
    // The count is of strings, not pairs: {"remove_diacritics", "2"} passes 2.
    rc = impl->calls.xCreate(context, const_cast<const char**>(args.data()), static_cast<int>(args.size()),
                             &impl->tokenizer);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc, name));
    return WordTokenizer(std::move(impl));
}

SqlResult<std::vector<WordSpan>> WordTokenizer::words(std::string_view text) const {
    // xTokenize takes its length as an int, so this check must come before the cast below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(failure(SQLITE_TOOBIG, "tokenizer"));
    std::vector<WordSpan> out;
    // Without captures the lambda converts to the C callback pointer, so the vector travels
    // through `ctx`. Offsets count bytes, not characters: with unicode61, "Olá mundo" in UTF-8
    // gives {0, 4} and {5, 10}.
    auto add = [](void* ctx, int flags, const char*, int, int begin, int end) {
        // A colocated token is a synonym at the same place, not a word.
        if (!(flags & FTS5_TOKEN_COLOCATED))
            static_cast<std::vector<WordSpan>*>(ctx)->push_back(
                {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
        return SQLITE_OK;
    };
    int rc = impl_->calls.xTokenize(impl_->tokenizer, &out, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                    static_cast<int>(text.size()), add);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc, "tokenizer"));
    return out;
}

}  // namespace kelo::mail::sqlite
