/*
 * Turns a summary's date into a range of rowids and hands out rowids inside it. date_number reads
 * the text as a number, date_band shifts that number left to open a band, and next_summary_rowid
 * asks the table for the highest row of the band. migrate_rowids renumbers the whole table and
 * counts up in memory instead. In both, a row that finds its band full goes to the range from
 * kOverflowRowids on.
 */
#include "mail/cache/cache_order.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kelo::mail {
namespace {

using sqlite::Database;
using sqlite::SqlResult;

// "YYYY-MM-DDTHH:MM:SSZ" read as the number YYYYMMDDHHMMSS, or -1 for any
// other text. Numbers of such texts are in the texts' order, whatever the
// digits (a second of 60 too).
constexpr std::int64_t kBandSize = std::int64_t{1} << kDateBandBits;

std::int64_t date_number(std::string_view date) {
    if (date.size() != 20 || date[4] != '-' || date[7] != '-' || date[10] != 'T' || date[13] != ':' ||
        date[16] != ':' || date[19] != 'Z')
        return -1;
    std::int64_t n = 0;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (date[i] < '0' || date[i] > '9') return -1;
        n = n * 10 + (date[i] - '0');
    }
    return n;
}

}  // namespace

std::int64_t date_band(std::string_view date) {
    const std::int64_t n = date_number(date);
    // An unreadable date gets band 1 and a readable one n + 2, so even a date of all zeros lies
    // above it, in band 2. 2024-05-01T10:20:30Z gives n = 20240501102030, and its rowids begin at
    // 20240501102032 * 65536. No band begins below 65536, so the rowids are positive, which
    // migrate_rowids relies on.
    return (n < 0 ? 1 : n + 2) << kDateBandBits;
}

SqlResult<std::int64_t> next_summary_rowid(Database& db, std::string_view date) {
    const std::int64_t low = date_band(date);
    // A band holds 65,536 rows of one second; past that a row goes above
    // every band.
    for (auto [from, to] : {std::pair(low, low + kBandSize - 1), std::pair(kOverflowRowids, INT64_MAX)}) {
        auto st = db.cached("SELECT max(rowid) FROM summaries WHERE rowid BETWEEN ?1 AND ?2");
        if (!st) return std::unexpected(st.error());
        if (auto r = st->bind(1, from); !r) return std::unexpected(r.error());
        if (auto r = st->bind(2, to); !r) return std::unexpected(r.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // max() over an empty range still gives a row, holding NULL: the range is unused and
        // starts at `from`. Otherwise the rowid after the highest is taken, so gaps below it stay
        // unfilled.
        if (!*row || st->is_null(0)) return from;
        if (st->int64(0) < to) return st->int64(0) + 1;
    }
    return std::unexpected(sqlite::SqlError{SQLITE_FULL, "sem rowid livre para o resumo"});
}

SqlResult<void> migrate_rowids(Database& db) {
    std::vector<std::pair<std::int64_t, std::string>> rows;  // rowid, date
    {
        auto st = db.prepare("SELECT rowid, date FROM summaries ORDER BY rowid");
        if (!st) return std::unexpected(st.error());
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            auto date = st->text(1);
            if (!date) return std::unexpected(date.error());
            rows.emplace_back(st->int64(0), std::move(*date));
        }
    }
    // Out of the way first, so that no new rowid meets an old one.
    if (auto r = db.exec("UPDATE summaries SET rowid = -rowid;\n"
                         "CREATE TEMP TABLE rowid_map (old INTEGER PRIMARY KEY, new INTEGER NOT NULL);");
        !r)
        return r;
    std::map<std::int64_t, std::int64_t> next;  // band -> next rowid
    std::int64_t overflow = kOverflowRowids;
    auto move = db.prepare("UPDATE summaries SET rowid=?1 WHERE rowid=?2");
    // Prepared after the exec above, because this INSERT cannot be compiled before rowid_map
    // exists.
    auto map = db.prepare("INSERT INTO temp.rowid_map (old, new) VALUES (?1, ?2)");
    if (!move) return std::unexpected(move.error());
    if (!map) return std::unexpected(map.error());
    for (const auto& [old, date] : rows) {
        const std::int64_t band = date_band(date);
        auto it = next.try_emplace(band, band).first;
        // The first row of band 65536 takes 65536 and the last that fits takes 131071. Rows come
        // in the order of their old rowids, so those of one second keep that order.
        const std::int64_t rowid = it->second < band + kBandSize ? it->second++ : overflow++;
        if (auto r = move->bind(1, rowid); !r) return r;
        if (auto r = move->bind(2, -old); !r) return r;
        if (auto r = move->run(); !r) return r;
        move->reset();
        if (auto r = map->bind(1, old); !r) return r;
        if (auto r = map->bind(2, rowid); !r) return r;
        if (auto r = map->run(); !r) return r;
        map->reset();
    }
    return {};
}

}  // namespace kelo::mail
