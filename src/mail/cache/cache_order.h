#pragma once
// The rowids of the mail cache's summaries follow their dates, so that the
// full-text index, which hands out matches in rowid order, gives the newest
// matches first and a search can stop after its limit instead of sorting
// every match. A summary's rowid lies in the band of its date's second (an
// empty or unreadable date has the band below every date); within one band
// the rows take the next free rowid. The search rows share these rowids.
// A band holds 65,536 rows; the rows of a second past that (an import that
// gives thousands of messages one date) take rowids above every band, from
// kOverflowRowids on, in arrival order: there the rowids do not follow the
// dates, and the search orders those rows by their dates.
//
// Files of schema version 1 gave rowids in arrival order: migrate_rowids
// renumbers them once when such a file is opened.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "mail/cache/sqlite.h"

namespace kelo::mail {

inline constexpr int kDateBandBits = 16;
// The lowest rowid above every band.
inline constexpr std::int64_t kOverflowRowids = (std::int64_t{99999999999999} + 3) << kDateBandBits;

// The lowest rowid of the band of `date` (an RFC 3339 text in UTC, as
// summaries hold it).
std::int64_t date_band(std::string_view date);

// The rowid a new summary of `date` takes: the next free one of its band.
sqlite::SqlResult<std::int64_t> next_summary_rowid(sqlite::Database& db, std::string_view date);

// The items (summaries, or messages with theirs) in the order to store them
// in one transaction: oldest first, the lower UID first within one date.
// Their rows' rowids then rise, and the full-text module, which writes out
// what it has gathered whenever a row's rowid is below the one before it,
// makes one index segment of the transaction instead of one for each row
// (a page listed newest first), to be merged later.
template <class T, class SummaryOf>
std::vector<const T*> oldest_first(std::span<const T> items, SummaryOf summary_of) {
    std::vector<const T*> order;
    order.reserve(items.size());
    for (const T& item : items) order.push_back(&item);
    std::ranges::stable_sort(order, {}, [&](const T* item) {
        const auto& s = summary_of(*item);
        return std::tie(s.date, s.uid);
    });
    return order;
}

// Gives every summary the rowid of its date, and leaves the temporary table
// rowid_map (old, new) for the caller to move the search rows with. Runs
// inside the caller's transaction.
sqlite::SqlResult<void> migrate_rowids(sqlite::Database& db);

}  // namespace kelo::mail
