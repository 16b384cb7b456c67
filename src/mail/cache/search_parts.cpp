#include "mail/cache/search_parts.h"

#include <algorithm>

namespace kelo::mail {
namespace {

using sqlite::Database;
using sqlite::SqlResult;

using sqlite::WordSpan;

bool continues_character(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The character boundary at or before `at`, or the first one after it when
// that would reach `floor`.
std::size_t boundary_before(std::string_view text, std::size_t at, std::size_t floor) {
    std::size_t i = at;
    while (i > floor && continues_character(text, i)) --i;
    if (i > floor) return i;
    for (i = at; continues_character(text, i);) ++i;
    return i;
}

std::size_t boundary_after(std::string_view text, std::size_t at) {
    while (continues_character(text, at)) ++at;
    return at;
}

// Where the part that begins at `start` ends, and where the next one
// begins.
struct Cut {
    std::size_t end = 0, next = 0;
    bool inside_word = false;
};

// The words of the window are read with one more character after the
// limit, so that a word ending at the limit is known to end there. A word
// that touches the window's start may have begun before it: its end is a
// word's end, its start is not a word's start (unless the window begins
// the part, which begins at a word or after a cut inside one).
sqlite::SqlResult<Cut> cut_after(std::string_view body, std::size_t start, const WordsOf& words_of,
                                 const PartShape& shape) {
    const std::size_t limit = boundary_before(body, start + shape.part_bytes, start);
    const std::size_t from =
        boundary_after(body, limit - std::min(limit - start, std::max<std::size_t>(shape.window_bytes, 1)));
    const std::size_t to = boundary_after(body, limit + 1);
    auto words = words_of(body.substr(from, to - from));
    if (!words) return std::unexpected(words.error());
    auto real_start = [&](const WordSpan& w) { return w.begin > 0 || from == start; };
    // The last place within the limit where the tokenizer separates words:
    // after a word's end, or before a word's start.
    std::size_t end = 0;
    for (const WordSpan& w : *words) {
        if (from + w.end <= limit) end = std::max(end, from + w.end);
        if (real_start(w) && from + w.begin <= limit && from + w.begin > start) end = std::max(end, from + w.begin);
    }
    Cut cut;
    if (end == 0) {
        // No separator after a word within reach: only separators (any place
        // is one), or one run of letters, cut at a character boundary.
        cut.end = limit;
        cut.inside_word = !words->empty();
        cut.next = limit;
        return cut;
    }
    cut.end = end;
    cut.next = end;
    // The next part begins at the start of the overlap_words-th word before
    // the cut, or of the earliest whole word of the window.
    std::size_t taken = 0;
    for (auto w = words->rbegin(); w != words->rend() && taken < shape.overlap_words; ++w) {
        if (from + w->end > end) continue;
        if (!real_start(*w) || from + w->begin <= start) break;
        cut.next = from + w->begin;
        ++taken;
    }
    return cut;
}

}  // namespace

sqlite::SqlResult<std::vector<SearchPart>> search_parts_of(std::string_view body, const WordsOf& words_of,
                                                           const PartShape& shape) {
    std::vector<SearchPart> parts;
    std::size_t start = 0;
    bool inside_word = false;
    while (body.size() - start > shape.part_bytes) {
        auto cut = cut_after(body, start, words_of, shape);
        if (!cut) return std::unexpected(cut.error());
        parts.push_back({body.substr(start, cut->end - start), inside_word});
        start = cut->next;
        inside_word = cut->inside_word;
    }
    if (start < body.size() || parts.empty()) parts.push_back({body.substr(start), inside_word});
    return parts;
}

namespace {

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

sqlite::SqlResult<sqlite::WordTokenizer> search_tokenizer(Database& db) {
    // The tokenizer of the tables' option "unicode61 remove_diacritics 2".
    static constexpr const char* kArgs[] = {"remove_diacritics", "2"};
    return sqlite::WordTokenizer::open(db, "unicode61", kArgs);
}

SqlResult<void> write_search_parts(Database& db, std::int64_t owner, std::string_view body) {
    if (auto r = drop_search_parts(db, owner); !r) return r;
    if (body.size() <= kSearchPartBytes) return {};
    auto part = db.cached("INSERT INTO search_parts (body) VALUES (?1)");
    if (!part) return std::unexpected(part.error());
    auto owned = db.cached("INSERT INTO search_part_owners (part, owner) VALUES (?1, ?2)");
    if (!owned) return std::unexpected(owned.error());
    auto tokenizer = search_tokenizer(db);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    auto parts = search_parts_of(body, [&](std::string_view text) { return tokenizer->words(text); });
    if (!parts) return std::unexpected(parts.error());
    std::string marked;
    for (const SearchPart& p : *parts) {
        std::string_view text = p.text;
        if (p.inside_word) {
            marked.assign(kSearchPartMark);
            marked += p.text;
            text = marked;
        }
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
