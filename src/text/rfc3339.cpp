#include "text/rfc3339.h"

#include <cstddef>

namespace kelo::text {
namespace {

// `n` decimal digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    int out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        out = out * 10 + (s[i] - '0');
    }
    return out;
}

}  // namespace

std::optional<std::chrono::sys_seconds> read_rfc3339(std::string_view s) {
    auto t = read_rfc3339_precise(s);
    if (!t) return std::nullopt;
    return t->seconds;
}

std::optional<PreciseTime> read_rfc3339_precise(std::string_view s) {
    using namespace std::chrono;
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    std::size_t pos = 19;
    nanoseconds fraction{0};
    if (s[pos] == '.') {
        const std::size_t first = ++pos;
        long long scale = 100'000'000;
        for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, scale /= 10)
            fraction += nanoseconds{(s[pos] - '0') * scale};
        if (pos == first) return std::nullopt;
    }
    seconds offset{0};
    if (pos + 1 == s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
        auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset = hours{*oh} + minutes{*om};
        if (s[pos] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    return PreciseTime{sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*se} - offset, fraction};
}

}  // namespace kelo::text
