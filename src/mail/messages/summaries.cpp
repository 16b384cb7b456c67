/*
 * Produces the rows of a message list from IMAP FETCH answers. A page request opens the folder,
 * turns offset and limit into a range of sequence numbers, and fetches it; the answers are merged
 * into one item per sequence number, rows that lost basic items are asked for once more, and each
 * item then becomes a summary. The helpers turn header text, arrival dates, message ids and body
 * structures into the values a summary holds.
 */
#include "mail/messages/summaries.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>

#include "core/log.h"
#include "mail/mailbox/folders.h"
#include "mail/messages/mime.h"
#include "text/ascii.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

namespace kelo::mail {
namespace {

// Flags missing from the answer count as not set, so such a message shows as unread. The
// comparison ignores ASCII case.
bool has_flag(const std::optional<std::vector<std::string>>& flags, std::string_view flag) {
    if (!flags) return false;
    return std::any_of(flags->begin(), flags->end(),
                       [&](const std::string& f) { return text::iequals_ascii(f, flag); });
}

bool has_param(const std::vector<std::pair<std::string, std::string>>& params) {
    return std::any_of(params.begin(), params.end(), [](const auto& p) {
        return text::iequals_ascii(p.first, "filename") || text::iequals_ascii(p.first, "name");
    });
}

model::MailAddress sender(const net::imap::Envelope& env) {
    // From when present, else Sender; an empty From list leaves the sender unknown.
    const auto& list = env.from_nil ? env.sender : env.from;
    model::MailAddress out;
    if (list.empty()) return out;
    const auto& a = list.front();
    out.name = a.name ? decode_header_text(*a.name) : "";
    std::string mailbox = a.mailbox ? text::utf8_lossy(*a.mailbox) : "";
    std::string host = a.host ? text::utf8_lossy(*a.host) : "";
    // Without a host the address is the bare mailbox, with no trailing "@".
    out.email = host.empty() ? mailbox : mailbox + "@" + host;
    return out;
}

// Answers for one message arrive in one or several FETCH responses: each
// item keeps the latest value it was sent with.
void merge_fetch_answer(net::imap::FetchItem& into, net::imap::FetchItem&& item) {
    into.seq = item.seq;
    // An absent value never erases one that an earlier answer brought, so a later answer with
    // flags alone keeps the envelope.
    auto take = [](auto& to, auto& from) {
        if (from) to = std::move(from);
    };
    take(into.uid, item.uid);
    take(into.flags, item.flags);
    take(into.envelope, item.envelope);
    take(into.body, item.body);
    take(into.body_test, item.body_test);
    take(into.internal_date, item.internal_date);
    take(into.size, item.size);
    take(into.modseq, item.modseq);
    for (auto& [section, value] : item.sections) into.sections[section] = std::move(value);
    // Stays set once any answer was unreadable, even if a later one fills the gaps, so the row is
    // still logged and can still get the placeholder subject.
    into.unreadable = into.unreadable || item.unreadable;
}

// A row whose answer could not be read whole lacks what it needs when its
// UID, flags or arrival date were lost with the rest.
bool row_lacks_basics(const net::imap::FetchItem& item) {
    return item.unreadable && (!item.uid || !item.flags || !item.internal_date);
}

// Two digits at `at` as a number, or -1 when they run past the end or are not digits. The caller's
// range checks catch the -1.
int two(std::string_view s, std::size_t at) {
    if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
        !std::isdigit(static_cast<unsigned char>(s[at + 1])))
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

// Works on fixed column positions and returns an empty string for anything that does not fit them.
// "17-Jul-1996 02:44:25 -0700" gives "1996-07-17T09:44:25Z".
std::string internal_date_utc(std::string_view raw) {
    // "dd-Mon-yyyy hh:mm:ss +zzzz"; a one-digit day comes with a blank before it.
    std::string d(text::trim_ascii(raw));
    // Trimming took the blank before a one-digit day, leaving 25 characters; the zero puts every
    // later field back in its column.
    if (d.size() == 25) d.insert(0, "0");
    if (d.size() != 26) return "";
    static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto mon = std::find_if(months.begin(), months.end(),
                            [&](auto m) { return text::iequals_ascii(m, std::string_view(d).substr(3, 3)); });
    int year = 0;
    auto [p, ec] = std::from_chars(d.data() + 7, d.data() + 11, year);
    int day = two(d, 0), hh = two(d, 12), mm = two(d, 15), ss = two(d, 18), zh = two(d, 22), zm = two(d, 24);
    // from_chars may stop early, so `p` must reach the end of the year's four characters: "19x6"
    // is refused.
    if (d[2] != '-' || d[6] != '-' || d[11] != ' ' || d[14] != ':' || d[17] != ':' || d[20] != ' ' ||
        (d[21] != '+' && d[21] != '-') || mon == months.end() || ec != std::errc() || p != d.data() + 11 || day < 1 ||
        hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 60 || zh < 0 || zm < 0 || zm > 59)
        return "";
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(mon - months.begin() + 1)),
                       std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days the month does not have, such as 31 February; only the lower bound of the day
    // was tested above.
    if (!ymd.ok()) return "";
    auto offset = minutes(zh * 60 + zm) * (d[21] == '-' ? -1 : 1);
    // The offset is subtracted because local time is UTC plus offset: -0700 is -420 minutes, so
    // seven hours are added. A leap second, 60, is taken as 59.
    auto t = sys_days(ymd) + hours(hh) + minutes(mm) + seconds(std::min(ss, 59)) - offset;
    // floor rounds towards the past, so the time of day stays non-negative for dates before 1970
    // too. The UTC day may differ from the local one: 1 January 2024 00:30 at +0200 becomes 31
    // December 2023 22:30.
    auto day_point = floor<days>(t);
    year_month_day u{day_point};
    hh_mm_ss hms{t - day_point};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(u.year()),
                  static_cast<unsigned>(u.month()), static_cast<unsigned>(u.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::string decode_header_text(std::string_view bytes) {
    std::string s = text::utf8_lossy(bytes);
    // Line breaks left by header folding become blanks, so the text stays on one line.
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    std::string trimmed(text::trim_unicode_space(s));
    // Encoded words start with "=?"; text without one skips GMime altogether.
    if (trimmed.find("=?") == std::string::npos) return trimmed;
    ensure_gmime();
    char* decoded = g_mime_utils_header_decode_text(nullptr, trimmed.c_str());
    if (!decoded) return trimmed;
    std::string out = text::utf8_lossy(decoded);
    // The decoded string belongs to the caller and is copied into `out` before it is freed.
    g_free(decoded);
    return out;
}

// The order of the tests matters. An attached message counts even when marked inline, a multipart
// is judged by its parts alone, and an explicit inline or attachment disposition settles the rest.
bool body_has_attachment(const net::imap::BodyStructure& body) {
    if (text::iequals_ascii(body.type, "MESSAGE") && text::iequals_ascii(body.subtype, "RFC822")) return true;
    if (body.multipart) return std::any_of(body.parts.begin(), body.parts.end(), body_has_attachment);
    if (body.disposition) {
        if (text::iequals_ascii(body.disposition->type, "inline")) return false;
        if (text::iequals_ascii(body.disposition->type, "attachment")) return true;
    }
    bool named = (body.disposition && has_param(body.disposition->params)) || has_param(body.params);
    if (!named) return false;
    // Reached by a named part with no disposition or an unfamiliar one. A named image counts as an
    // attachment, but not if it has a content id, which is how HTML refers to embedded images;
    // named text does not count.
    return !body.id && !text::iequals_ascii(body.type, "TEXT");
}

// Strips however many angle brackets there are and puts back one pair, so "a@b" and "<<a@b>>" both
// become "<a@b>". Empty input gives "<>", so summary_from_fetch tests for that case first.
std::string normalize_message_id(std::string_view id) {
    id = text::trim_unicode_space(id);
    while (!id.empty() && id.front() == '<') id.remove_prefix(1);
    while (!id.empty() && id.back() == '>') id.remove_suffix(1);
    return "<" + std::string(id) + ">";
}

std::optional<model::MailSummary> summary_from_fetch(const net::imap::FetchItem& item, std::string_view account_id,
                                                     std::string_view folder, std::uint32_t uidvalidity) {
    // Without a UID the message cannot be addressed later, so there is no summary.
    if (!item.uid) return std::nullopt;
    model::MailSummary s;
    s.account_id = std::string(account_id);
    s.folder = std::string(folder);
    s.uidvalidity = uidvalidity;
    s.uid = *item.uid;
    s.seen = has_flag(item.flags, "\\Seen");
    s.answered = has_flag(item.flags, "\\Answered");
    s.flagged = has_flag(item.flags, "\\Flagged");
    if (item.envelope) {
        const auto& env = *item.envelope;
        s.subject = env.subject ? decode_header_text(*env.subject) : "";
        s.from = sender(env);
        std::string id(text::trim_unicode_space(env.message_id ? text::utf8_lossy(*env.message_id) : ""));
        s.message_id = id.empty() || id == "<>" ? "" : normalize_message_id(id);
    }
    // A readable message with an empty subject keeps it empty; only an unreadable one gets the
    // placeholder.
    if (item.unreadable && s.subject.empty()) s.subject = std::string(kUnreadableSubject);
    s.date = item.internal_date ? internal_date_utc(*item.internal_date) : "";
    // An answer worked out while the response was read takes precedence over the stored structure.
    // With neither, the message counts as having no attachment.
    s.has_attachments = item.body_test ? *item.body_test : item.body && body_has_attachment(*item.body);
    return s;
}

std::expected<std::vector<model::MailSummary>, MailError> fetch_summaries(
    net::imap::Client& client, std::string_view set, bool by_uid, const std::function<bool(std::uint32_t)>& wanted,
    std::string_view account_id, std::string_view folder, std::uint32_t uidvalidity, net::Deadline deadline) {
    // One row per sequence number. A server may send FETCH answers for
    // other messages at any time (flags another client changed), with their
    // UID: `wanted` leaves them out. An answer that cannot be read whole is a
    // row of what could be read.
    std::map<std::uint32_t, net::imap::FetchItem> rows;
    const auto collect = [&](net::imap::FetchItem&& item) {
        if (!wanted(item.seq)) return;
        // std::move is only a cast here, so item.seq can still be read as the key whichever
        // argument is evaluated first.
        merge_fetch_answer(rows[item.seq], std::move(item));
    };
    using Unreadable = net::imap::Client::Unreadable;
    // Read to what a row needs: a page of messages with thousands of parts
    // or addresses holds and costs little more than a page of plain ones.
    const net::imap::FetchReading reading{.leaf_test = body_has_attachment, .max_addresses = 1};
    auto done = client.fetch_each(set, kSummaryItems, by_uid, collect, deadline, Unreadable::Partial, reading);
    if (!done) return std::unexpected(imap_error(done.error()));
    // The small items of the rows that lost them, asked for once more.
    std::string again;
    // Joins the sequence numbers with commas: rows 3 and 7 give "3,7".
    for (const auto& [seq, row] : rows)
        if (row_lacks_basics(row)) again += (again.empty() ? "" : ",") + std::to_string(seq);
    if (!again.empty()) {
        // Asks by sequence number, not UID, since the UID may be what was lost. The same `collect`
        // merges the answers into the existing rows.
        auto more = client.fetch_each(again, kRowItems, false, collect, deadline, Unreadable::Partial);
        using Kind = net::imap::Error::Kind;
        // A NO or BAD reply leaves the rows as they were; any other error fails the whole list.
        if (!more && more.error().kind != Kind::No && more.error().kind != Kind::Bad)
            return std::unexpected(imap_error(more.error()));
    }
    std::vector<model::MailSummary> out;
    out.reserve(rows.size());
    // The map is ordered by sequence number, so walking it backwards puts the highest first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {  // newest first
        auto s = summary_from_fetch(it->second, account_id, folder, uidvalidity);
        // Drops a row that has no UID even after the second request.
        if (!s) continue;
        if (it->second.unreadable)
            logf("[mail] conta {}: a mensagem {} de {} veio ilegível do servidor; listada com o que se leu", account_id,
                 s->uid, folder);
        out.push_back(std::move(*s));
    }
    return out;
}

std::expected<model::MailPage, MailError> fetch_summary_page(net::imap::Client& client, std::string_view account_id,
                                                             std::string_view folder, std::uint32_t offset,
                                                             std::uint32_t limit, net::Deadline deadline) {
    auto name = encode_folder_path(folder);
    if (!name) return std::unexpected(name.error());
    // EXAMINE opens the folder read-only, so listing it changes no flags.
    auto box = client.examine(*name, deadline);
    if (!box) return std::unexpected(imap_error(box.error()));
    model::MailPage page;
    page.total = box->exists;
    page.offset = offset;
    // A missing UIDVALIDITY becomes 0, the same value select_checked assumes when a message from
    // this page is opened.
    const std::uint32_t uidvalidity = box->uidvalidity.value_or(0);
    // Nothing to fetch, but the page still carries the folder's total.
    if (limit == 0 || box->exists <= offset) return page;
    const std::uint32_t end = box->exists - offset;
    // Offsets count back from the newest message. With 120 messages, offset 50 and limit 50, `end`
    // is 70 and `start` is 21; at offset 100, `end` is 20 and `start` is 1. Comparing before
    // subtracting keeps the unsigned value from wrapping below zero.
    const std::uint32_t start = limit - 1 < end ? end - (limit - 1) : 1;
    auto rows = fetch_summaries(
        client, std::to_string(start) + ":" + std::to_string(end), false,
        [&](std::uint32_t seq) { return seq >= start && seq <= end; }, account_id, folder, uidvalidity, deadline);
    if (!rows) return std::unexpected(rows.error());
    page.messages = std::move(*rows);
    return page;
}

}  // namespace kelo::mail
