#include "mail/cache/search_parts.h"

namespace kelo::mail {
namespace {

using sqlite::Database;
using sqlite::SqlResult;

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

// Where the part that starts the text ends: after the last white space
// within `limit` bytes, else at the last character boundary.
std::size_t part_end(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    for (std::size_t i = limit; i > 0; --i)
        if (is_blank(text[i - 1])) return i;
    std::size_t i = limit;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i > 0 ? i : limit;
}

// The owners whose parts hold `term`: the full-text index gives the parts,
// their owners come from the owners' table (the parts' texts are not read).
SqlResult<void> add_owners_with_part_holding(Database& db, const std::string& term, std::set<std::int64_t>& out) {
    auto st = db.cached(
        "SELECT o.owner FROM search_parts p JOIN search_part_owners o ON o.part = p.rowid\n"
        "             WHERE search_parts MATCH ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, term); !r) return r;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        out.insert(st->int64(0));
    }
}

SqlResult<bool> search_row_holds(Database& db, std::int64_t rowid, const std::string& term) {
    auto st = db.cached("SELECT 1 FROM search WHERE search MATCH ?1 AND rowid = ?2");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, term); !r) return std::unexpected(r.error());
    if (auto r = st->bind(2, rowid); !r) return std::unexpected(r.error());
    return st->step();
}

SqlResult<void> drop_search_parts(Database& db, std::int64_t owner) {
    // The owners' table's trigger deletes the parts themselves.
    auto st = db.cached("DELETE FROM search_part_owners WHERE owner = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, owner); !r) return r;
    return st->run();
}

}  // namespace

std::vector<std::string_view> search_parts_of(std::string_view body, std::size_t part_bytes) {
    std::vector<std::string_view> parts;
    do {
        const std::size_t end = part_end(body, part_bytes);
        parts.push_back(body.substr(0, end));
        body.remove_prefix(end);
    } while (!body.empty());
    return parts;
}

SqlResult<void> write_search_parts(Database& db, std::int64_t owner, std::string_view body) {
    if (auto r = drop_search_parts(db, owner); !r) return r;
    if (body.size() <= kSearchPartBytes) return {};
    auto part = db.cached("INSERT INTO search_parts (body) VALUES (?1)");
    if (!part) return std::unexpected(part.error());
    auto owned = db.cached("INSERT INTO search_part_owners (part, owner) VALUES (?1, ?2)");
    if (!owned) return std::unexpected(owned.error());
    for (std::string_view text : search_parts_of(body)) {
        if (auto r = part->bind_borrowed(1, text); !r) return r;
        if (auto r = part->run(); !r) return r;
        part->reset();
        if (auto r = owned->bind(1, db.last_insert_rowid()); !r) return r;
        if (auto r = owned->bind(2, owner); !r) return r;
        if (auto r = owned->run(); !r) return r;
        owned->reset();
    }
    // The module keeps the last part bound to its content insert.
    db.clear_idle_bindings("'search_parts_content'");
    return {};
}

SqlResult<std::set<std::int64_t>> owners_holding(Database& db, std::span<const std::string> terms) {
    // Per term, the owners whose parts hold it; a message none of whose
    // parts holds any term is no match of the parts (its search row alone
    // is searched as every other row).
    std::vector<std::set<std::int64_t>> in_parts(terms.size());
    std::set<std::int64_t> candidates;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (auto r = add_owners_with_part_holding(db, terms[i], in_parts[i]); !r) return std::unexpected(r.error());
        candidates.insert(in_parts[i].begin(), in_parts[i].end());
    }
    std::set<std::int64_t> holding;
    for (std::int64_t owner : candidates) {
        bool all = true;
        for (std::size_t i = 0; all && i < terms.size(); ++i) {
            if (in_parts[i].contains(owner)) continue;
            auto in_row = search_row_holds(db, owner, terms[i]);
            if (!in_row) return std::unexpected(in_row.error());
            all = *in_row;
        }
        if (all) holding.insert(owner);
    }
    return holding;
}

}  // namespace kelo::mail
