/*
 * Merges several lists of mail summaries into one, newest first, cut to a limit. Dates are turned
 * into UTC seconds by rfc3339_seconds before sorting, because texts with different offsets do not
 * sort by instant.
 */
#include "mail/summary_merge.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

namespace kelo::mail {
namespace {

using model::MailSummary;

// Seconds since the epoch of an RFC 3339 date and time; none when it does
// not read as one.
std::optional<std::int64_t> rfc3339_seconds(std::string_view t) {
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > t.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // At least 20 characters are required, the length of a date and time with a bare Z, so the
    // fixed positions up to index 19 can be read.
    if (t.size() < 20 || !digits(0, 4, y) || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) ||
        (t[10] != 'T' && t[10] != 't') || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' ||
        !digits(17, 2, s))
        return std::nullopt;
    std::size_t pos = 19;
    if (t[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    // Z leaves the offset at zero. Both forms must end exactly at the end of the text, so trailing
    // characters make the date unreadable.
    if (pos + 1 == t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    } else if (pos + 6 == t.size() && (t[pos] == '+' || t[pos] == '-') && t[pos + 3] == ':') {
        int oh = 0, om = 0;
        if (!digits(pos + 1, 2, oh) || !digits(pos + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = (t[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                          std::chrono::day(static_cast<unsigned>(d))};
    // ymd.ok() rejects dates such as 30 February. Second 60 is let through for leap seconds and
    // counts as the first second of the next minute.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
    // The offset is subtracted to reach UTC: 1970-01-02T00:00:00+01:00 gives 86400 - 3600 = 82800.
    // Fractions of a second are checked but not counted.
    return days * 86400 + h * 3600 + mi * 60 + s - offset;
}

}  // namespace

std::vector<MailSummary> merge_mail_summaries(std::vector<std::vector<MailSummary>> lists, std::uint32_t limit) {
    struct Entry {
        std::optional<std::int64_t> when;
        MailSummary summary;
    };
    std::vector<Entry> all;
    for (auto& list : lists)
        for (auto& s : list) {
            // The date is parsed once per summary, before the summary is moved from.
            auto when = rfc3339_seconds(s.date);
            all.push_back({when, std::move(s)});
        }
    // Equal instants are ordered by account id, then by higher uid; full ties keep their input
    // order. Summaries without a readable date come last and are the first to be cut.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        if (a.when != b.when) return a.when > b.when;  // none is below every instant
        if (a.summary.account_id != b.summary.account_id) return a.summary.account_id < b.summary.account_id;
        return a.summary.uid > b.summary.uid;
    });
    if (all.size() > limit) all.resize(limit);
    std::vector<MailSummary> out;
    out.reserve(all.size());
    for (auto& e : all) out.push_back(std::move(e.summary));
    return out;
}

}  // namespace kelo::mail
