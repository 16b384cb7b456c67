#pragma once
// The rowids of the mail cache's summaries follow their dates, so that the
// full-text index, which hands out matches in rowid order, gives the newest
// matches first and a search can stop after its limit instead of sorting
// every match. A summary's rowid lies in the band of its date's second (an
// empty or unreadable date has the band below every date); within one band
// the rows take the next free rowid. The search rows share these rowids.
//
// Files of schema version 1 gave rowids in arrival order: migrate_rowids
// renumbers them once when such a file is opened.
#include <cstdint>
#include <string_view>

#include "mail/cache/sqlite.h"

namespace kelo::mail {

inline constexpr int kDateBandBits = 16;

// The lowest rowid of the band of `date` (an RFC 3339 text in UTC, as
// summaries hold it).
std::int64_t date_band(std::string_view date);

// The rowid a new summary of `date` takes: the next free one of its band.
sqlite::SqlResult<std::int64_t> next_summary_rowid(sqlite::Database& db, std::string_view date);

// Gives every summary the rowid of its date, and leaves the temporary table
// rowid_map (old, new) for the caller to move the search rows with. Runs
// inside the caller's transaction.
sqlite::SqlResult<void> migrate_rowids(sqlite::Database& db);

}  // namespace kelo::mail
