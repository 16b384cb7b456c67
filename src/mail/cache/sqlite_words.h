#pragma once
// The words of a text as a tokenizer of the connection's full-text module
// finds them, for code that must agree with the index on where a word
// begins and ends (cutting a long text where the index itself separates
// words). The tokenizer is the module's own, found by name and made with
// the arguments a table gives it, so the spans are those the table indexes.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "mail/cache/sqlite.h"

namespace kelo::mail::sqlite {

// A word's bytes in the text: [begin, end).
struct WordSpan {
    std::size_t begin = 0, end = 0;
};

class WordTokenizer {
public:
    // The module's tokenizer `name` with `args` (for the table option
    // "unicode61 remove_diacritics 2": "unicode61", {"remove_diacritics",
    // "2"}). Used on the connection's thread, while the connection is open.
    static SqlResult<WordTokenizer> open(Database& db, const char* name, std::span<const char* const> args);

    WordTokenizer(WordTokenizer&&) noexcept;
    WordTokenizer& operator=(WordTokenizer&&) = delete;
    ~WordTokenizer();

    // The words of `text` in order, as a document's text is indexed.
    SqlResult<std::vector<WordSpan>> words(std::string_view text) const;

private:
    struct Impl;
    explicit WordTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelo::mail::sqlite
