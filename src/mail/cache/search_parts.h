#pragma once
// Long bodies in the mail cache's full-text index. SQLite's full-text module
// gathers every term and position of one row in memory before it writes any
// of them: for a body of tens of megabytes that is several times the body.
// So a body longer than kSearchPartBytes is indexed in parts of at most that
// size, rows of the table search_parts; the summary's own search row then
// holds its subject and sender with an empty body. The table
// search_part_owners ties each part (its rowid) to its owner, the rowid of
// the summary, under an index, so that finding or removing one message's
// parts never reads the others; deleting an owner's row deletes its part
// (a trigger). The full-text table's own owner column is no longer read:
// files of version 2 filled it, and opening them copied it into the owners'
// table.
//
// Parts are cut only where the index's own tokenizer separates two words,
// and each part begins with the last kSearchPartOverlapWords words of the
// part before (those within its last kSearchPartWindowBytes): a phrase of
// the query, such as "foo-bar" or an address, that the index would find in
// the body as one row is found whole in one part, however the cut falls. A
// run of more than a part without a separator is cut at a character
// boundary, and the part after such a cut begins with kSearchPartMark, a
// character the tokenizer counts as a letter and no query word holds, so
// that the rest of the run is not taken for a word that begins there.
//
// A message matches when each word of the query is in its search row or in
// one of its parts, as if the body were one row: each word is looked up in
// the parts, and the other words of the messages whose parts hold one of
// them in those messages' search rows.
//
// Every function runs inside an operation that holds the cache.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/cache/sqlite.h"
#include "mail/cache/sqlite_words.h"

namespace kelo::mail {

inline constexpr std::size_t kSearchPartBytes = std::size_t{1} << 20;
inline constexpr std::size_t kSearchPartOverlapWords = 256;
inline constexpr std::size_t kSearchPartWindowBytes = std::size_t{64} << 10;
inline constexpr std::string_view kSearchPartMark = "\xEE\x80\x80";  // U+E000, private use

// How a body is cut: the most bytes of a part, and how much of a part's end
// the next part repeats (at most `overlap_words` words, within the last
// `window_bytes` before the cut, which is also where the cut is looked for).
struct PartShape {
    std::size_t part_bytes = kSearchPartBytes;
    std::size_t overlap_words = kSearchPartOverlapWords;
    std::size_t window_bytes = kSearchPartWindowBytes;
};

struct SearchPart {
    std::string_view text;
    // The part begins inside a word that the part before began (a run
    // longer than a part): it is indexed after kSearchPartMark.
    bool inside_word = false;
};

// The words of a text as the index's tokenizer finds them.
using WordsOf = std::function<sqlite::SqlResult<std::vector<sqlite::WordSpan>>(std::string_view)>;

// The body cut into its parts, in order; one part for a body that is not
// longer than `shape.part_bytes`.
sqlite::SqlResult<std::vector<SearchPart>> search_parts_of(std::string_view body, const WordsOf& words_of,
                                                           const PartShape& shape = {});

// The index's tokenizer on `db`, with the options of the tables search and
// search_parts.
sqlite::SqlResult<sqlite::WordTokenizer> search_tokenizer(sqlite::Database& db);

// Replaces the parts of `owner` with those of `body` (none for a body that
// fits in the search row itself).
sqlite::SqlResult<void> write_search_parts(sqlite::Database& db, std::int64_t owner, std::string_view body);

// The owners of parts whose message holds every one of `terms` (full-text
// query terms such as "\"word\"*") in its search row or its parts.
sqlite::SqlResult<std::set<std::int64_t>> owners_holding(sqlite::Database& db, std::span<const std::string> terms);

}  // namespace kelo::mail
