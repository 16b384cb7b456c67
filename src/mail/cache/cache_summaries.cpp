/*
 * Keeps folder lists and message summaries in the SQLite cache, together with the search rows that
 * belong to the summaries. A summary's rowid ties the tables together: its row in `search` has the
 * same rowid, and search_part_owners names it as owner, so the three are moved and deleted
 * together. Storing a page first removes what the listing disproves, then writes each changed
 * summary and passes the rowid it got on to its search row. Deletions clear the search tables
 * before the summaries, because they find their rows through them. Readers treat a missing or
 * unreadable entry as not cached and keep errors for failures of the database.
 */
#include "mail/cache/cache_summaries.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/json.h"
#include "mail/cache/cache_order.h"
#include "mail/cache/search_parts.h"

namespace kelo::mail {
namespace {

using model::MailSummary;
using sqlite::Database;
using sqlite::Statement;

// Runs `sql` with ?1 = account, ?2 = folder, ?3 = uidvalidity.
Result<void> run_folder_statement(Database& db, std::string_view sql, std::string_view account_id,
                                  std::string_view folder, std::uint32_t uidvalidity) {
    auto st = db.cached(sql);
    if (!st) return fail(cache_error(st.error()));
    if (auto r = st->bind(1, account_id); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(2, folder); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(3, std::int64_t{uidvalidity}); !r) return fail(cache_error(r.error()));
    if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    return {};
}

// The statement must number its key parameters as bind_key does, ?1 to ?4. A key that matches no
// row is a success that changes nothing.
Result<void> run_key_statement(Database& db, std::string_view sql, const MessageKey& key) {
    auto st = db.cached(sql);
    if (!st) return fail(cache_error(st.error()));
    if (auto r = bind_key(*st, key); !r) return fail(cache_error(r.error()));
    if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    return {};
}

// The one text column of the single row `st` gives, or none.
Result<std::optional<std::string>> single_text(Statement& st) {
    auto row = st.step();
    if (!row) return fail(cache_error(row.error()));
    // No row is a success holding an empty optional, so callers can tell "not stored" from a
    // database error.
    if (!*row) return std::optional<std::string>();
    auto text = st.text(0);
    if (!text) return fail(cache_error(text.error()));
    return std::optional<std::string>(std::move(*text));
}

// The text of the search row's sender column. cache_upsert_search_row compares the stored column
// with it, so a change of this format makes each row look changed and be written again when it is
// next upserted.
std::string sender_text(const MailSummary& s) { return fmt::format("{} {}", s.from.name, s.from.email); }

// True when the summary's row holds exactly its JSON.
Result<bool> stored_as(Database& db, const MailSummary& summary) {
    auto st = db.cached(
        "SELECT json FROM summaries WHERE account_id=?1 AND folder=?2\n"
        "                 AND uidvalidity=?3 AND uid=?4");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = bind_key(*st, MessageKey::of(summary)); !r) return fail(cache_error(r.error()));
    auto text = single_text(*st);
    if (!text) return std::unexpected(text.error());
    // The comparison is of text, not of fields: a changed flag makes it false, and so does a row
    // whose JSON was written with another field order or spacing. The cost of such a mismatch is
    // one needless write.
    return *text && **text == json::to_text(summary);
}

// Removes what the cache holds of the folder under `uidvalidity` with a UID
// inside `span` that `present` does not name.
Result<void> drop_unlisted(Database& db, std::string_view account_id, std::string_view folder,
                           std::uint32_t uidvalidity, UidSpan span, std::span<const MailSummary> present) {
    // UIDs 7 and 9 become "[7,9]", bound as the single parameter ?6 and unpacked by json_each. The
    // SQL text therefore stays the same for a page of any length and the cached statements can be
    // reused. An empty list gives "[]", and then the whole span is removed.
    std::string uids = "[";
    for (const auto& s : present) uids += (uids.size() > 1 ? "," : "") + std::to_string(s.uid);
    uids += "]";
    // `search` and search_part_owners are cleared first, since their subqueries find the rowids in
    // `summaries`; after the third statement those rowids could no longer be found. BETWEEN
    // includes both ends: with a span of 5 to 9 and UIDs 5 and 9 present, 6, 7 and 8 go.
    for (std::string_view sql : {
             "DELETE FROM search WHERE rowid IN (SELECT rowid FROM summaries\n"
             "                 WHERE account_id=?1 AND folder=?2 AND uidvalidity=?3 AND uid BETWEEN ?4 AND ?5\n"
             "                 AND uid NOT IN (SELECT value FROM json_each(?6)))",
             "DELETE FROM search_part_owners WHERE owner IN (SELECT rowid FROM summaries\n"
             "                 WHERE account_id=?1 AND folder=?2 AND uidvalidity=?3 AND uid BETWEEN ?4 AND ?5\n"
             "                 AND uid NOT IN (SELECT value FROM json_each(?6)))",
             "DELETE FROM summaries WHERE account_id=?1 AND folder=?2 AND uidvalidity=?3\n"
             "                 AND uid BETWEEN ?4 AND ?5 AND uid NOT IN (SELECT value FROM json_each(?6))",
             "DELETE FROM messages WHERE account_id=?1 AND folder=?2 AND uidvalidity=?3\n"
             "                 AND uid BETWEEN ?4 AND ?5 AND uid NOT IN (SELECT value FROM json_each(?6))",
         }) {
        auto st = db.cached(sql);
        if (!st) return fail(cache_error(st.error()));
        if (auto r = st->bind(1, account_id); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(2, folder); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(3, std::int64_t{uidvalidity}); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(4, std::int64_t{span.low}); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(5, std::int64_t{span.high}); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(6, uids); !r) return fail(cache_error(r.error()));
        if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    }
    return {};
}

// The summary's search row as stored.
struct SearchRow {
    std::string subject, sender, body;
};

Result<std::optional<SearchRow>> read_search_row(Database& db, std::int64_t rowid) {
    auto st = db.cached("SELECT subject, sender, body FROM search WHERE rowid=?1");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = st->bind(1, rowid); !r) return fail(cache_error(r.error()));
    auto row = st->step();
    if (!row) return fail(cache_error(row.error()));
    if (!*row) return std::optional<SearchRow>();
    auto subject = st->text(0);
    auto sender = st->text(1);
    auto body = st->text(2);
    // All three columns are checked before any is moved out, so a failed one ends in an error and
    // never in a half-filled row.
    for (const auto* column : {&subject, &sender, &body})
        if (!*column) return fail(cache_error(column->error()));
    return std::optional<SearchRow>(SearchRow{std::move(*subject), std::move(*sender), std::move(*body)});
}

}  // namespace

// Fixes the numbering that the key statements here share: ?1 account, ?2 folder, ?3 UIDVALIDITY,
// ?4 UID. Further parameters start at ?5. The numbers are widened to 64 bits so that values above
// 2^31 are stored as positive integers.
sqlite::SqlResult<void> bind_key(Statement& st, const MessageKey& key) {
    if (auto r = st.bind(1, key.account_id); !r) return r;
    if (auto r = st.bind(2, key.folder); !r) return r;
    if (auto r = st.bind(3, std::int64_t{key.uidvalidity}); !r) return r;
    return st.bind(4, std::int64_t{key.uid});
}

// Expects a statement that is already bound and has the summary's JSON in column 0.
Result<std::vector<MailSummary>> read_summary_rows(Statement& st) {
    std::vector<MailSummary> out;
    for (;;) {
        auto row = st.step();
        if (!row) return fail(cache_error(row.error()));
        if (!*row) return out;
        auto text = st.text(0);
        // A row whose text or JSON cannot be read is skipped and the rest still returned, so the
        // list may be shorter than the number of rows matched. Only a failing step ends the whole
        // read.
        if (!text) continue;
        if (auto s = json::from_text<MailSummary>(*text)) out.push_back(std::move(*s));
    }
}

Result<void> cache_put_folders(MailCache& cache, std::string_view account_id,
                               std::span<const model::MailFolder> folders) {
    std::string text = json::to_text(std::vector<model::MailFolder>(folders.begin(), folders.end()));
    auto use = cache.use();
    // For a purged account nothing is written and the call still succeeds, so callers cannot take
    // success as proof that the list is stored.
    if (use.purged(account_id)) return {};
    // The table holds one row per account, and a new list replaces the old one whole; folders
    // missing from the new list are not kept.
    auto st = use.db().cached(
        "INSERT INTO folders (account_id, json) VALUES (?1, ?2)\n"
        "                 ON CONFLICT DO UPDATE SET json=excluded.json");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = st->bind(1, account_id); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(2, text); !r) return fail(cache_error(r.error()));
    if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    return {};
}

Result<std::optional<std::vector<model::MailFolder>>> cache_get_folders(MailCache& cache, std::string_view account_id) {
    using Folders = std::optional<std::vector<model::MailFolder>>;
    auto use = cache.use();
    auto st = use.db().cached("SELECT json FROM folders WHERE account_id=?1");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = st->bind(1, account_id); !r) return fail(cache_error(r.error()));
    auto text = single_text(*st);
    if (!text) return std::unexpected(text.error());
    // No row and unreadable JSON both come back as none. A stored empty list is different: it
    // comes back as a value with no folders in it.
    if (!*text) return Folders();
    auto folders = json::from_text<std::vector<model::MailFolder>>(**text);
    if (!folders) return Folders();
    return Folders(std::move(*folders));
}

// Returns the rowid under which the summary now stands, which the caller needs for the search row.
// It opens no transaction, and a move takes several statements, so it belongs inside the caller's
// transaction: a stop halfway would leave the tables with different rowids.
Result<std::int64_t> cache_upsert_summary(Database& db, const MailSummary& summary) {
    std::string text = json::to_text(summary);
    // The row's rowid follows its date (cache_order.h): a new row takes the
    // next of its date's band, a row whose date changed moves there with its
    // search row, any other keeps its rowid.
    std::optional<std::int64_t> rowid;
    bool same_date = false;
    {
        auto st = db.cached(
            "SELECT rowid, date FROM summaries WHERE account_id=?1 AND folder=?2\n"
            "                 AND uidvalidity=?3 AND uid=?4");
        if (!st) return fail(cache_error(st.error()));
        if (auto r = bind_key(*st, MessageKey::of(summary)); !r) return fail(cache_error(r.error()));
        auto row = st->step();
        if (!row) return fail(cache_error(row.error()));
        if (*row) {
            rowid = st->int64(0);
            auto date = st->text(1);
            if (!date) return fail(cache_error(date.error()));
            same_date = *date == summary.date;
        }
        // Ends the read before the row it stood on is updated or moved below.
        st->reset();
    }
    // The date decides the rowid, so with the same date only the JSON changes, and the search row
    // needs no move.
    if (rowid && same_date) {
        auto st = db.cached("UPDATE summaries SET json=?2 WHERE rowid=?1");
        if (!st) return fail(cache_error(st.error()));
        if (auto r = st->bind(1, *rowid); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(2, text); !r) return fail(cache_error(r.error()));
        if (auto r = st->run(); !r) return fail(cache_error(r.error()));
        return *rowid;
    }
    // Two different texts can share a band, as two unreadable dates do. Such a row still moves, to
    // the rowid after the highest of that band, which may be its own plus one.
    auto next = next_summary_rowid(db, summary.date);
    if (!next) return fail(cache_error(next.error()));
    if (rowid) {
        // All three tables take the new rowid in the same step. If one were left behind, a search
        // match would lead to no summary, or later to another message that had been given the old
        // rowid.
        for (std::string_view sql :
             {"UPDATE summaries SET rowid=?1 WHERE rowid=?2", "UPDATE search SET rowid=?1 WHERE rowid=?2",
              "UPDATE search_part_owners SET owner=?1 WHERE owner=?2"}) {
            auto st = db.cached(sql);
            if (!st) return fail(cache_error(st.error()));
            if (auto r = st->bind(1, *next); !r) return fail(cache_error(r.error()));
            if (auto r = st->bind(2, *rowid); !r) return fail(cache_error(r.error()));
            if (auto r = st->run(); !r) return fail(cache_error(r.error()));
        }
        // The row is addressed by its new rowid, as the loop above has already moved it.
        auto st = db.cached("UPDATE summaries SET date=?2, json=?3 WHERE rowid=?1");
        if (!st) return fail(cache_error(st.error()));
        if (auto r = st->bind(1, *next); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(2, summary.date); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(3, text); !r) return fail(cache_error(r.error()));
        if (auto r = st->run(); !r) return fail(cache_error(r.error()));
        return *next;
    }
    auto st = db.cached(
        "INSERT INTO summaries (rowid, account_id, folder, uidvalidity, uid, date, json)\n"
        "         VALUES (?7, ?1, ?2, ?3, ?4, ?5, ?6)");
    if (!st) return fail(cache_error(st.error()));
    // bind_key fills ?1 to ?4, which is why the rowid, though first in the column list, is ?7.
    if (auto r = bind_key(*st, MessageKey::of(summary)); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(5, summary.date); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(6, text); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(7, *next); !r) return fail(cache_error(r.error()));
    if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    return *next;
}

// A `body` of nullopt means that the caller does not know the body, and the one already indexed is
// kept; an empty string is a known body and replaces it. Listings pass nullopt, so relisting a
// folder does not lose the text of messages read earlier.
Result<void> cache_upsert_search_row(Database& db, std::int64_t rowid, const MailSummary& summary,
                                     std::optional<std::string_view> body) {
    const std::string sender = sender_text(summary);
    auto current = read_search_row(db, rowid);
    if (!current) return std::unexpected(current.error());
    // A long body goes into parts (search_parts.h) and its row holds none;
    // a row without a body may have parts, which a new body replaces.
    const bool in_parts = body && body->size() > kSearchPartBytes;
    // The parts are written before the row is compared below, because the row does not show them:
    // a new long body leaves it with an empty body as before, and the comparison would return
    // early with the old parts in place. A row with body text of its own has no parts, so a short
    // body replacing it skips this call.
    if (in_parts || (body && *current && (*current)->body.empty()))
        if (auto r = write_search_parts(db, rowid, *body); !r) return fail(cache_error(r.error()));
    // Only a view, into the caller's body or into `current`. Both must stay unchanged until the
    // INSERT has run, since the body is bound as borrowed text. It stays empty for a body in parts
    // and for a new row without a body.
    std::string_view new_body;
    if (body && !in_parts)
        new_body = *body;
    else if (!body && *current)
        new_body = (*current)->body;
    if (*current) {
        const SearchRow& row = **current;
        // When only a flag such as `seen` changed, subject, sender and body are equal and the
        // index is left alone. Otherwise the row is deleted and inserted again under the same
        // rowid, which keeps it tied to its summary.
        if (row.subject == summary.subject && row.sender == sender && row.body == new_body) return {};
        auto st = db.cached("DELETE FROM search WHERE rowid=?1");
        if (!st) return fail(cache_error(st.error()));
        if (auto r = st->bind(1, rowid); !r) return fail(cache_error(r.error()));
        if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    }
    auto st = db.cached("INSERT INTO search (rowid, subject, sender, body) VALUES (?1, ?2, ?3, ?4)");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = st->bind(1, rowid); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(2, summary.subject); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(3, sender); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind_borrowed(4, new_body); !r) return fail(cache_error(r.error()));
    if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    return {};
}

// Gives the range of UIDs for which the page is taken as complete, so that a cached UID inside it
// but not on the page can be dropped. An empty page proves nothing and gives none.
std::optional<UidSpan> listed_span(const model::MailPage& page) {
    if (page.messages.empty()) return std::nullopt;
    auto [low, high] = std::minmax_element(page.messages.begin(), page.messages.end(),
                                           [](const MailSummary& a, const MailSummary& b) { return a.uid < b.uid; });
    UidSpan span{low->uid, high->uid};
    // The first page reaches up to the highest possible UID and the last one down to 0; a page
    // between them covers just its own lowest to highest. With 100 messages in total, offset 0 and
    // UIDs 40 to 49 give 40 to UINT32_MAX, while offset 90 with 10 messages satisfies 90 + 10 >=
    // 100 and gets low = 0. The sum is made in 64 bits so that it cannot wrap.
    if (page.offset == 0) span.high = UINT32_MAX;
    if (std::uint64_t{page.offset} + page.messages.size() >= page.total) span.low = 0;
    return span;
}

Result<void> cache_replace_folder_page(MailCache& cache, std::string_view account_id, std::string_view folder,
                                       std::span<const MailSummary> summaries, std::optional<UidSpan> listed) {
    // Without a summary there is no UIDVALIDITY to compare with, so an empty page leaves the
    // cached rows as they are.
    if (summaries.empty()) return {};
    auto use = cache.use();
    if (use.purged(account_id)) return {};
    auto& db = use.db();
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return fail(cache_error(tx.error()));
    // The first summary speaks for the page: all of them must share its UIDVALIDITY, and belong to
    // the account and folder passed in, because the deletions use these values while the upserts
    // take the key from each summary.
    const std::uint32_t v = summaries.front().uidvalidity;
    // The rows of another UIDVALIDITY, those below it and then those above:
    // each side is a range of the (account, folder, uidvalidity, uid) keys,
    // where `uidvalidity<>?3` would read every row the folder holds, on
    // every page stored.
    for (std::string_view other : {"<", ">"})
        for (std::string_view sql : {
                 "DELETE FROM search WHERE rowid IN (SELECT rowid FROM summaries\n"
                 "                 WHERE account_id=?1 AND folder=?2 AND uidvalidity{}?3)",
                 "DELETE FROM search_part_owners WHERE owner IN (SELECT rowid FROM summaries\n"
                 "                 WHERE account_id=?1 AND folder=?2 AND uidvalidity{}?3)",
                 "DELETE FROM summaries WHERE account_id=?1 AND folder=?2 AND uidvalidity{}?3",
                 "DELETE FROM messages WHERE account_id=?1 AND folder=?2 AND uidvalidity{}?3",
             })
            if (auto r = run_folder_statement(db, fmt::format(fmt::runtime(sql), other), account_id, folder, v); !r)
                return r;
    // Without a span nothing is known about the UIDs not listed, and their rows stay.
    if (listed)
        if (auto r = drop_unlisted(db, account_id, folder, v, *listed, summaries); !r) return r;
    for (const MailSummary* summary : oldest_first(
             summaries, [](const MailSummary& s) -> auto& { return s; })) {
        const MailSummary& s = *summary;
        // A summary stored as it is now needs no write (nor its search row:
        // subject and sender are part of it); relisting mostly finds these.
        auto same = stored_as(db, s);
        if (!same) return std::unexpected(same.error());
        if (*same) continue;
        // The summary goes first because its upsert decides the rowid, which may be new if the
        // date changed. The search row is then looked up under that rowid.
        auto rowid = cache_upsert_summary(db, s);
        if (!rowid) return std::unexpected(rowid.error());
        if (auto r = cache_upsert_search_row(db, *rowid, s, std::nullopt); !r) return r;
    }
    // Reached only when each step succeeded; an earlier return leaves the deletions and writes
    // uncommitted.
    if (auto r = tx->commit(); !r) return fail(cache_error(r.error()));
    return {};
}

// None means that no summary of the folder is cached. An offset past the end is not that case: it
// gives a page with the total and no messages.
Result<std::optional<model::MailPage>> cache_page_summaries(MailCache& cache, std::string_view account_id,
                                                            std::string_view folder, std::uint32_t offset,
                                                            std::uint32_t limit) {
    using Page = std::optional<model::MailPage>;
    auto use = cache.use();
    auto& db = use.db();
    model::MailPage page;
    page.offset = offset;
    {
        // The total counts cached rows, not the messages on the server. It includes rows whose
        // JSON cannot be read, which read_summary_rows leaves out of the page.
        auto st = db.cached("SELECT COUNT(*) FROM summaries WHERE account_id=?1 AND folder=?2");
        if (!st) return fail(cache_error(st.error()));
        if (auto r = st->bind(1, account_id); !r) return fail(cache_error(r.error()));
        if (auto r = st->bind(2, folder); !r) return fail(cache_error(r.error()));
        auto row = st->step();
        if (!row) return fail(cache_error(row.error()));
        std::int64_t count = *row ? st->int64(0) : 0;
        if (count <= 0) return Page();
        page.total = static_cast<std::uint32_t>(std::min<std::int64_t>(count, UINT32_MAX));
    }
    // Dates in the one fixed format sort as text in time order, and the UID settles ties, so pages
    // cut from the same rows neither overlap nor miss any. Offset 50 with limit 25 gives the 51st
    // to the 75th newest.
    auto st = db.cached(
        "SELECT json FROM summaries WHERE account_id=?1 AND folder=?2\n"
        "                 ORDER BY date DESC, uid DESC LIMIT ?3 OFFSET ?4");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = st->bind(1, account_id); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(2, folder); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(3, std::int64_t{limit}); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(4, std::int64_t{offset}); !r) return fail(cache_error(r.error()));
    auto rows = read_summary_rows(*st);
    if (!rows) return std::unexpected(rows.error());
    page.messages = std::move(*rows);
    return Page(std::move(page));
}

// Reads the summary, changes the flags that were given and writes it back; a flag passed as
// nullopt keeps its value. A summary that is missing or unreadable is left alone and the call
// succeeds.
Result<void> cache_update_summary(MailCache& cache, const MessageKey& key, std::optional<bool> seen,
                                  std::optional<bool> flagged) {
    auto use = cache.use();
    auto& db = use.db();
    std::optional<MailSummary> summary;
    {
        auto st = db.cached(
            "SELECT json FROM summaries WHERE account_id=?1 AND folder=?2\n"
            "                 AND uidvalidity=?3 AND uid=?4");
        if (!st) return fail(cache_error(st.error()));
        if (auto r = bind_key(*st, key); !r) return fail(cache_error(r.error()));
        auto text = single_text(*st);
        if (!text) return std::unexpected(text.error());
        if (!*text) return {};
        auto s = json::from_text<MailSummary>(**text);
        if (!s) return {};
        summary = std::move(*s);
    }
    if (seen) summary->seen = *seen;
    if (flagged) summary->flagged = *flagged;
    // Neither the date nor the searchable text changes here, so the rowid and the search row stay
    // valid without a further write.
    auto st = db.cached(
        "UPDATE summaries SET json=?5 WHERE account_id=?1 AND folder=?2\n"
        "             AND uidvalidity=?3 AND uid=?4");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = bind_key(*st, key); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(5, json::to_text(*summary)); !r) return fail(cache_error(r.error()));
    if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    return {};
}

Result<void> cache_delete_message(MailCache& cache, const MessageKey& key) {
    auto use = cache.use();
    // The summary goes after the search rows that are found through it, so a call that failed
    // partway can be repeated and still finds what is left. `messages` has the key in its own
    // columns and does not depend on that order.
    for (std::string_view sql : {
             "DELETE FROM search WHERE rowid IN (SELECT rowid FROM summaries\n"
             "             WHERE account_id=?1 AND folder=?2 AND uidvalidity=?3 AND uid=?4)",
             "DELETE FROM search_part_owners WHERE owner IN (SELECT rowid FROM summaries\n"
             "             WHERE account_id=?1 AND folder=?2 AND uidvalidity=?3 AND uid=?4)",
             "DELETE FROM summaries WHERE account_id=?1 AND folder=?2\n"
             "                     AND uidvalidity=?3 AND uid=?4",
             "DELETE FROM messages WHERE account_id=?1 AND folder=?2\n"
             "                     AND uidvalidity=?3 AND uid=?4",
         })
        if (auto r = run_key_statement(use.db(), sql, key); !r) return r;
    return {};
}

}  // namespace kelo::mail
