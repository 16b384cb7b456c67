#include "mail/cache/cache_messages.h"

#include <glib.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "json/json.h"
#include "mail/cache/cache_order.h"
#include "mail/cache/search_parts.h"
#include "platform/memory_release.h"
#include "text/utf8.h"

namespace kelo::mail {
namespace {

using model::MailMessage;
using model::MailSummary;

bool is_word_char(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER: return true;
        default: return c == '-' || c == '.' || c == '@' || c == '_';
    }
}

// Combining marks stay with the letter before them, so a word typed with
// decomposed accents stays one word.
bool is_mark(gunichar c) {
    auto t = g_unichar_type(c);
    return t == G_UNICODE_NON_SPACING_MARK || t == G_UNICODE_SPACING_MARK || t == G_UNICODE_ENCLOSING_MARK;
}

}  // namespace

std::vector<std::string> search_tokens(std::string_view query) {
    const std::string valid = text::utf8_lossy(query);
    std::vector<std::string> tokens;
    std::string current;
    const char* const end = valid.data() + valid.size();
    for (const char* p = valid.data(); p < end;) {
        const char* next = g_utf8_next_char(p);
        gunichar c = g_utf8_get_char(p);
        if (is_word_char(c) || (!current.empty() && is_mark(c))) {
            current.append(p, static_cast<std::size_t>(next - p));
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            current.clear();
        }
        p = next;
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

std::vector<std::string> search_terms(std::string_view query) {
    std::vector<std::string> terms;
    for (const auto& t : search_tokens(query)) terms.push_back(fmt::format("\"{}\"*", t));
    return terms;
}

namespace {

std::string match_expression(const std::vector<std::string>& terms) {
    std::string out;
    for (const auto& t : terms) {
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

}  // namespace

std::string search_match_expression(std::string_view query) { return match_expression(search_terms(query)); }

namespace {

// The message's JSON, its `offline` cleared: a message is copied only for
// that, its text may be large.
std::string stored_json(const MailMessage& m) {
    if (!m.offline) return model::write_mail_message(m);
    MailMessage copy = m;
    copy.offline.reset();
    return model::write_mail_message(copy);
}

// The message's row. The JSON goes in as a zeroblob of its size that is
// then written over, a piece at a time: a bound text would be copied whole
// into the row SQLite builds, a second copy of a large message beside the
// first. Read back as text, the column gives the same bytes.
Result<void> store_message_json(sqlite::Database& db, const MailMessage& m) {
    std::string json = stored_json(m);
    auto st = db.cached(
        "INSERT INTO messages (account_id, folder, uidvalidity, uid, json)\n"
        "             VALUES (?1, ?2, ?3, ?4, zeroblob(?5)) ON CONFLICT DO UPDATE SET json=excluded.json\n"
        "             RETURNING rowid");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = bind_key(*st, MessageKey::of(m.summary)); !r) return fail(cache_error(r.error()));
    if (auto r = st->bind(5, static_cast<std::int64_t>(json.size())); !r) return fail(cache_error(r.error()));
    auto row = st->step();
    if (!row) return fail(cache_error(row.error()));
    if (!*row) return fail(cache_error(db.last_error()));
    const std::int64_t rowid = st->int64(0);
    if (auto r = st->run(); !r) return fail(cache_error(r.error()));
    st->reset();
    if (auto r = db.write_blob("messages", "json", rowid, json); !r) return fail(cache_error(r.error()));
    const std::size_t size = json.size();
    std::string().swap(json);
    platform::release_free_memory_after(size);
    return {};
}

// A stored message and the rowid its summary got.
struct StoredRow {
    const MailMessage* message;
    std::int64_t rowid;
};

// The messages' rows and summaries, one message after the other, each JSON
// text dropped before the next: a large message's JSON is never held twice.
Result<std::vector<StoredRow>> store_rows(MailCache::Use& use, std::span<const MailMessage> messages) {
    auto& db = use.db();
    std::vector<StoredRow> stored;
    stored.reserve(messages.size());
    for (const MailMessage* m : oldest_first(
             messages, [](const MailMessage& m) -> auto& { return m.summary; })) {
        if (use.purged(m->summary.account_id)) continue;
        if (auto r = store_message_json(db, *m); !r) return std::unexpected(r.error());
        auto rowid = cache_upsert_summary(db, m->summary);
        if (!rowid) return std::unexpected(rowid.error());
        stored.push_back({m, *rowid});
    }
    return stored;
}

// Their full-text rows, after every other write of the transaction. The
// full-text module writes out the terms it has gathered whenever a later
// statement of the transaction opens a statement savepoint (the upsert of a
// message row does), so rows written between such statements would each
// become an index segment of their own, to be merged again soon; written
// last, the transaction's rows go out together, in as few segments as the
// module's own memory limit allows. The copies SQLite makes of a body are
// dropped after each row.
Result<void> store_search_rows(sqlite::Database& db, std::span<const StoredRow> stored) {
    for (const auto& [m, rowid] : stored) {
        if (auto r = cache_upsert_search_row(db, rowid, m->summary, m->text); !r) return r;
        db.clear_idle_bindings("'search_content'");
    }
    return {};
}

Result<void> store_messages(MailCache& cache, std::span<const MailMessage> messages) {
    auto use = cache.use();
    auto& db = use.db();
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return fail(cache_error(tx.error()));
    auto stored = store_rows(use, messages);
    if (!stored) return std::unexpected(stored.error());
    if (auto r = store_search_rows(db, *stored); !r) return r;
    if (auto r = tx->commit(); !r) return fail(cache_error(r.error()));
    return {};
}

}  // namespace

Result<void> cache_put_messages(MailCache& cache, std::span<const MailMessage> messages) {
    std::size_t bytes = 0;
    for (const auto& m : messages) bytes += m.text.size() + (m.html ? m.html->size() : 0);
    auto stored = store_messages(cache, messages);
    platform::release_free_memory_after(bytes);
    return stored;
}

Result<void> cache_put_message(MailCache& cache, const MailMessage& message) {
    return cache_put_messages(cache, std::span(&message, 1));
}

Result<std::optional<MailMessage>> cache_get_message(MailCache& cache, const MessageKey& key) {
    using Message = std::optional<MailMessage>;
    auto use = cache.use();
    auto st = use.db().cached(
        "SELECT json FROM messages WHERE account_id=?1 AND folder=?2\n"
        "                 AND uidvalidity=?3 AND uid=?4");
    if (!st) return fail(cache_error(st.error()));
    if (auto r = bind_key(*st, key); !r) return fail(cache_error(r.error()));
    auto row = st->step();
    if (!row) return fail(cache_error(row.error()));
    if (!*row) return Message();
    auto text = st->text(0);
    if (!text) return fail(cache_error(text.error()));
    auto m = model::read_mail_message_json(*text);
    if (!m) return Message();
    m->offline.reset();
    return Message(std::move(*m));
}

namespace {

// A match: its summary's place in the results (the band of its date, then
// its rowid: newest first is the greater) and its JSON.
struct SearchHit {
    std::int64_t band = 0, rowid = 0;
    std::string json;
    auto place() const { return std::pair(band, rowid); }
};

Result<void> read_hits(sqlite::Statement& st, std::vector<SearchHit>& out) {
    for (;;) {
        auto row = st.step();
        if (!row) return fail(cache_error(row.error()));
        if (!*row) return {};
        auto json = st.text(1);
        auto date = st.text(2);
        if (json && date) out.push_back({date_band(*date), st.int64(0), std::move(*json)});
    }
}

// The newest matches whose body is in the search row: those in the bands,
// whose rowids follow their dates (cache_order.h), so that the index hands
// out the newest first and stops after the limit; and apart those above
// the bands, ordered by their dates.
Result<std::vector<SearchHit>> row_hits(sqlite::Database& db, const std::string& match,
                                        std::span<const std::string> account_ids) {
    std::string filter;
    if (!account_ids.empty()) {
        std::string marks;
        for (std::size_t i = 0; i < account_ids.size(); ++i) marks += i ? ",?" : "?";
        filter = fmt::format(" AND s.account_id IN ({})", marks);
    }
    std::vector<SearchHit> hits;
    for (std::string_view order : {"search.rowid < {0} ORDER BY search.rowid DESC",
                                   "search.rowid >= {0} ORDER BY s.date DESC, search.rowid DESC"}) {
        const std::string sql = fmt::format(
            "SELECT search.rowid, s.json, s.date FROM search JOIN summaries s ON s.rowid = search.rowid\n"
            "             WHERE search MATCH ?{} AND {} LIMIT {}",
            filter, fmt::format(fmt::runtime(order), kOverflowRowids), kSearchLimit);
        auto st = db.cached(sql);
        if (!st) return fail(cache_error(st.error()));
        if (auto r = st->bind(1, match); !r) return fail(cache_error(r.error()));
        for (std::size_t i = 0; i < account_ids.size(); ++i)
            if (auto r = st->bind(static_cast<int>(i) + 2, account_ids[i]); !r) return fail(cache_error(r.error()));
        if (auto r = read_hits(*st, hits); !r) return std::unexpected(r.error());
    }
    return hits;
}

// The matches among the messages whose body is in parts (search_parts.h).
Result<std::vector<SearchHit>> part_hits(sqlite::Database& db, std::span<const std::string> terms,
                                         std::span<const std::string> account_ids) {
    auto owners = owners_holding(db, terms);
    if (!owners) return fail(cache_error(owners.error()));
    std::vector<SearchHit> hits;
    auto st = db.cached("SELECT rowid, json, date, account_id FROM summaries WHERE rowid=?1");
    if (!st) return fail(cache_error(st.error()));
    for (std::int64_t owner : *owners) {
        if (auto r = st->bind(1, owner); !r) return fail(cache_error(r.error()));
        auto row = st->step();
        if (!row) return fail(cache_error(row.error()));
        if (*row) {
            auto account = st->text(3);
            auto json = st->text(1);
            auto date = st->text(2);
            if (account && json && date &&
                (account_ids.empty() || std::ranges::find(account_ids, *account) != account_ids.end()))
                hits.push_back({date_band(*date), owner, std::move(*json)});
        }
        st->reset();
    }
    return hits;
}

}  // namespace

Result<std::vector<MailSummary>> cache_search(MailCache& cache, std::string_view query,
                                              std::span<const std::string> account_ids) {
    const std::vector<std::string> terms = search_terms(query);
    if (terms.empty()) return std::vector<MailSummary>();
    auto use = cache.use();
    auto hits = row_hits(use.db(), match_expression(terms), account_ids);
    if (!hits) return std::unexpected(hits.error());
    auto more = part_hits(use.db(), terms, account_ids);
    if (!more) return std::unexpected(more.error());
    for (auto& hit : *more)
        if (std::ranges::find(*hits, hit.rowid, &SearchHit::rowid) == hits->end()) hits->push_back(std::move(hit));
    std::ranges::sort(*hits, std::greater<>(), &SearchHit::place);
    std::vector<MailSummary> out;
    for (const auto& hit : *hits) {
        if (out.size() == kSearchLimit) break;
        if (auto s = json::from_text<MailSummary>(hit.json)) out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace kelo::mail
