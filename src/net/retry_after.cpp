/*
 * Turns a Retry-After value into a number of seconds to wait, counted from the caller's `now`. A
 * value that starts with a digit is read as plain seconds; anything else is tried as a date in
 * each of three layouts, checked against the calendar and turned into its distance from `now`. The
 * date reader keeps a sticky failure flag, so a layout is read straight through and judged once at
 * the end. Unreadable input gives nothing, which differs from a wait of zero.
 */
#include "net/retry_after.h"

#include "text/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace kelo::net {

namespace {

// Longer than anyone waits, and short enough to count in any unit.
constexpr std::chrono::seconds kLongest{std::numeric_limits<std::int32_t>::max()};

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the fields of an HTTP-date from left to right; any mismatch leaves
// it failed.
class DateReader {
public:
    explicit DateReader(std::string_view text) : rest_(text) {}
    bool ok() const { return ok_; }
    bool done() const { return ok_ && rest_.empty(); }

    // A day name: letters up to the next blank or comma.
    void day_name() {
        std::size_t n = 0;
        while (n < rest_.size() && ((rest_[n] | 0x20) >= 'a' && (rest_[n] | 0x20) <= 'z')) ++n;
        // Full and short day names both pass, and the name is not compared with the date.
        take(n, n >= 3);
    }
    void literal(std::string_view what) { take(what.size(), rest_.starts_with(what)); }
    // Exactly `digits` digits, or (leading blank) a blank and one digit.
    int number(std::size_t digits, bool blank_padded = false) {
        // In "Nov  6" the caller's literal takes the first blank and this takes the second,
        // leaving one digit to read.
        if (blank_padded && rest_.size() >= 2 && rest_[0] == ' ') {
            rest_.remove_prefix(1);
            digits = 1;
        }
        int value = 0;
        const bool all =
            rest_.size() >= digits && std::all_of(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(digits),
                                                  [](char c) { return c >= '0' && c <= '9'; });
        if (all) std::from_chars(rest_.data(), rest_.data() + digits, value);
        take(digits, all);
        return value;
    }
    unsigned month() {
        const auto found = std::ranges::find_if(kMonths, [&](std::string_view m) { return rest_.starts_with(m); });
        take(3, found != kMonths.end());
        // Without a match this comes to 13, which is harmless because the reader has already
        // failed.
        return static_cast<unsigned>(found - kMonths.begin()) + 1;
    }

private:
    void take(std::size_t n, bool matched) {
        // After one mismatch nothing more is consumed and ok_ stays false, so callers need no
        // check between fields. Values returned after that mean nothing until done() has been
        // asked.
        ok_ = ok_ && matched && n <= rest_.size();
        if (ok_) rest_.remove_prefix(n);
    }
    std::string_view rest_;
    bool ok_ = true;
};

struct DateFields {
    int year = 0;
    unsigned month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

void clock_time(DateReader& r, DateFields& f) {
    f.hour = r.number(2);
    r.literal(":");
    f.minute = r.number(2);
    r.literal(":");
    f.second = r.number(2);
}

// The three forms of an HTTP-date, always in GMT:
//   Sun, 06 Nov 1994 08:49:37 GMT      (IMF-fixdate)
//   Sunday, 06-Nov-94 08:49:37 GMT     (RFC 850; a two-digit year)
//   Sun Nov  6 08:49:37 1994           (asctime)
// `this_year`: for the RFC 850 form's two digits, which name the latest year
// with them that is at most 50 years ahead (RFC 9110 section 5.6.7).
std::optional<DateFields> read_date_fields(std::string_view value, int this_year) {
    // Each layout starts again from the whole value with fresh fields, so a failed attempt leaves
    // nothing behind.
    for (int form = 0; form < 3; ++form) {
        DateReader r(value);
        DateFields f;
        r.day_name();
        if (form == 2) {
            r.literal(" ");
            f.month = r.month();
            r.literal(" ");
            f.day = static_cast<unsigned>(r.number(2, true));
            r.literal(" ");
            clock_time(r, f);
            r.literal(" ");
            f.year = r.number(4);
        } else {
            r.literal(", ");
            f.day = static_cast<unsigned>(r.number(2));
            r.literal(form == 0 ? " " : "-");
            f.month = r.month();
            r.literal(form == 0 ? " " : "-");
            if (form == 0) {
                f.year = r.number(4);
            } else {
                const int yy = r.number(2);
                f.year = this_year - this_year % 100 + yy;
                // In 2025, "94" first becomes 2094, which is past 2075, so it drops to 1994; "30"
                // stays 2030.
                if (f.year > this_year + 50) f.year -= 100;
            }
            r.literal(" ");
            clock_time(r, f);
            r.literal(" GMT");
        }
        // Text left over after the last field also rejects the layout.
        if (r.done()) return f;
    }
    return std::nullopt;
}

std::optional<std::chrono::sys_seconds> read_http_date(std::string_view value,
                                                       std::chrono::system_clock::time_point now) {
    const int this_year =
        static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now)}.year());
    auto f = read_date_fields(value, this_year);
    // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60
    // becomes midnight of the next day.
    if (!f || f->hour > 23 || f->minute > 59 || f->second > 60) return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year{f->year}, std::chrono::month{f->month},
                                          std::chrono::day{f->day}};
    // The reader checks only the digit count, so day 00 or 31 Feb is caught here.
    if (!day.ok()) return std::nullopt;
    return std::chrono::sys_days{day} + std::chrono::hours{f->hour} + std::chrono::minutes{f->minute} +
           std::chrono::seconds{f->second};
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value,
                                                     std::chrono::system_clock::time_point now) {
    value = text::trim_ascii(value);
    if (value.empty()) return std::nullopt;
    if (value.front() >= '0' && value.front() <= '9') {
        long long seconds = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // A number too big for long long is still a valid request for a long wait, so it gives the
        // cap instead of nothing.
        if (ec == std::errc::result_out_of_range) return kLongest;
        // Digits must fill the whole value: "120" passes, "120s" or "1.5" does not.
        if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return std::min(std::chrono::seconds{seconds}, kLongest);
    }
    auto at = read_http_date(value, now);
    if (!at) return std::nullopt;
    // Rounding up keeps the wait from ending early: a date 1.2 seconds ahead gives 2. A date
    // already past comes out negative and is clamped to zero, meaning retry at once.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(*at - now);
    return std::clamp(wait, std::chrono::seconds{0}, kLongest);
}

}  // namespace kelo::net
