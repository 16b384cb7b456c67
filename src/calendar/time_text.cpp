#include "calendar/time_text.h"

#include <fmt/format.h>

namespace kelo::calendar {

namespace {

// Reads `min` to `max` ASCII digits at `at` (greedy) and moves `at` past them.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t min, std::size_t max) {
    int value = 0;
    std::size_t n = 0;
    while (n < max && at < s.size() && s[at] >= '0' && s[at] <= '9') {
        value = value * 10 + (s[at] - '0');
        ++at;
        ++n;
    }
    if (n < min) return std::nullopt;
    return value;
}

bool literal(std::string_view s, std::size_t& at, std::string_view chars) {
    if (at >= s.size() || chars.find(s[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

std::optional<date::sys_days> make_day(int y, int m, int d) {
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)}, date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return date::sys_days{ymd};
}

std::optional<std::chrono::seconds> make_time(int h, int m, int s) {
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    return std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{s};
}

struct Basic {
    date::sys_days day;
    std::optional<std::chrono::seconds> time;
};

std::optional<Basic> read_basic(std::string_view s, bool with_time) {
    std::size_t at = 0;
    auto y = digits(s, at, 1, 4);
    auto mo = digits(s, at, 1, 2);
    auto d = digits(s, at, 1, 2);
    if (!y || !mo || !d) return std::nullopt;
    auto day = make_day(*y, *mo, *d);
    if (!day) return std::nullopt;
    if (!with_time) {
        if (at != s.size()) return std::nullopt;
        return Basic{*day, std::nullopt};
    }
    if (!literal(s, at, "T")) return std::nullopt;
    auto h = digits(s, at, 1, 2);
    auto mi = digits(s, at, 1, 2);
    auto se = digits(s, at, 1, 2);
    if (!h || !mi || !se || at != s.size()) return std::nullopt;
    auto time = make_time(*h, *mi, *se);
    if (!time) return std::nullopt;
    return Basic{*day, time};
}

}  // namespace

std::optional<date::sys_days> read_basic_date(std::string_view text) {
    auto b = read_basic(text, false);
    if (!b) return std::nullopt;
    return b->day;
}

std::optional<LocalSeconds> read_basic_date_time(std::string_view text) {
    auto b = read_basic(text, true);
    if (!b) return std::nullopt;
    return LocalSeconds{b->day.time_since_epoch()} + *b->time;
}

namespace {

// "YYYY-MM-DD" at `at`.
std::optional<date::sys_days> dashed_day(std::string_view s, std::size_t& at) {
    auto y = digits(s, at, 4, 4);
    if (!y || !literal(s, at, "-")) return std::nullopt;
    auto mo = digits(s, at, 2, 2);
    if (!mo || !literal(s, at, "-")) return std::nullopt;
    auto d = digits(s, at, 2, 2);
    if (!d) return std::nullopt;
    return make_day(*y, *mo, *d);
}

}  // namespace

std::optional<date::sys_days> read_day(std::string_view s) {
    std::size_t at = 0;
    auto day = dashed_day(s, at);
    if (at != s.size()) return std::nullopt;
    return day;
}

bool in_written_range(SysSeconds t) {
    constexpr auto first = date::sys_days{date::year{0} / 1 / 1};
    constexpr auto last = date::sys_days{date::year{10000} / 1 / 1};
    return t >= first && t < last;
}

namespace {

// `v` in `width` digits with leading zeros (v below 10^width).
void put_digits(char* at, unsigned long long v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DD" for a year of four digits, by hand: fmt::format costs more
// than the rest of reading an event's time.
bool put_day(char* at, int y, unsigned mo, unsigned d) {
    if (y < 0 || y > 9999) return false;
    put_digits(at, static_cast<unsigned>(y), 4);
    at[4] = '-';
    put_digits(at + 5, mo, 2);
    at[7] = '-';
    put_digits(at + 8, d, 2);
    return true;
}

}  // namespace

std::string write_day(date::sys_days day) {
    date::year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    const auto mo = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
    std::string out(10, '\0');
    if (put_day(out.data(), y, mo, d)) return out;
    return fmt::format("{:04}-{:02}-{:02}", y, mo, d);
}

namespace {

struct Parts {
    int y;
    unsigned mo, d;
    long long h, mi, s;
};

Parts parts(SysSeconds t) {
    auto day = date::floor<date::days>(t);
    date::year_month_day ymd{day};
    auto rest = (t - day).count();
    return {static_cast<int>(ymd.year()),
            static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()),
            rest / 3600,
            rest / 60 % 60,
            rest % 60};
}

}  // namespace

std::string write_utc(SysSeconds t) {
    auto p = parts(t);
    std::string out(20, '\0');
    if (!put_day(out.data(), p.y, p.mo, p.d))
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", p.y, p.mo, p.d, p.h, p.mi, p.s);
    out[10] = 'T';
    put_digits(&out[11], static_cast<unsigned long long>(p.h), 2);
    out[13] = ':';
    put_digits(&out[14], static_cast<unsigned long long>(p.mi), 2);
    out[16] = ':';
    put_digits(&out[17], static_cast<unsigned long long>(p.s), 2);
    out[19] = 'Z';
    return out;
}

std::string write_rfc3339_utc(SysSeconds t, std::chrono::nanoseconds fraction) {
    std::string out = write_utc(t);
    out.pop_back();  // the "Z"
    const long long ns = fraction.count();
    if (ns != 0 && ns % 1'000'000 == 0)
        out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns != 0 && ns % 1'000 == 0)
        out += fmt::format(".{:06}", ns / 1'000);
    else if (ns != 0)
        out += fmt::format(".{:09}", ns);
    return out + "+00:00";
}

std::string write_ics_utc(SysSeconds t) {
    auto p = parts(t);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", p.y, p.mo, p.d, p.h, p.mi, p.s);
}

}  // namespace kelo::calendar
