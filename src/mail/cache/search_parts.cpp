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

SqlResult<std::vector<std::int64_t>> all_owners(Database& db) {
    std::vector<std::int64_t> owners;
    auto st = db.cached("SELECT DISTINCT owner FROM search_parts");
    if (!st) return std::unexpected(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return owners;
        owners.push_back(st->int64(0));
    }
}

// The owners whose parts hold `term`.
SqlResult<void> add_owners_with_part_holding(Database& db, const std::string& term, std::set<std::int64_t>& out) {
    auto st = db.cached("SELECT owner FROM search_parts WHERE search_parts MATCH ?1");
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
    auto st = db.cached("DELETE FROM search_parts WHERE owner = ?1");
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
    auto st = db.cached("INSERT INTO search_parts (owner, body) VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    for (std::string_view part : search_parts_of(body)) {
        if (auto r = st->bind(1, owner); !r) return r;
        if (auto r = st->bind_borrowed(2, part); !r) return r;
        if (auto r = st->run(); !r) return r;
        st->reset();
    }
    // The module keeps the last part bound to its content insert.
    db.clear_idle_bindings("'search_parts_content'");
    return {};
}

SqlResult<std::set<std::int64_t>> owners_holding(Database& db, std::span<const std::string> terms) {
    auto owners = all_owners(db);
    if (!owners) return std::unexpected(owners.error());
    std::set<std::int64_t> holding(owners->begin(), owners->end());
    for (const std::string& term : terms) {
        if (holding.empty()) break;
        std::set<std::int64_t> in_parts;
        if (auto r = add_owners_with_part_holding(db, term, in_parts); !r) return std::unexpected(r.error());
        for (auto it = holding.begin(); it != holding.end();) {
            bool holds = in_parts.contains(*it);
            if (!holds) {
                auto in_row = search_row_holds(db, *it, term);
                if (!in_row) return std::unexpected(in_row.error());
                holds = *in_row;
            }
            it = holds ? std::next(it) : holding.erase(it);
        }
    }
    return holding;
}

}  // namespace kelo::mail
