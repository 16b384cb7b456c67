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
// table. Parts are cut at white space, which ends a word for the tokenizer
// too, so no word is split (a run of more than kSearchPartBytes without
// white space is cut at a character boundary).
//
// A message matches when each word of the query is in its search row or in
// one of its parts, as if the body were one row. Messages with parts are
// few (the long ones), so their words are looked up message by message.
//
// Every function runs inside an operation that holds the cache.
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/cache/sqlite.h"

namespace kelo::mail {

inline constexpr std::size_t kSearchPartBytes = std::size_t{1} << 20;

// The body cut into its parts, in order; one part for a body that is not
// longer than `part_bytes`.
std::vector<std::string_view> search_parts_of(std::string_view body, std::size_t part_bytes = kSearchPartBytes);

// Replaces the parts of `owner` with those of `body` (none for a body that
// fits in the search row itself).
sqlite::SqlResult<void> write_search_parts(sqlite::Database& db, std::int64_t owner, std::string_view body);

// The owners of parts whose message holds every one of `terms` (full-text
// query terms such as "\"word\"*") in its search row or its parts.
sqlite::SqlResult<std::set<std::int64_t>> owners_holding(sqlite::Database& db, std::span<const std::string> terms);

}  // namespace kelo::mail
