#include "net/retry_after.h"

#include "text/ascii.h"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace kelo::net {

namespace {

// Longer than anyone waits, and short enough to count in any unit.
constexpr std::chrono::seconds kLongest{std::numeric_limits<std::int32_t>::max()};

// The three forms of an HTTP-date, always in GMT.
std::optional<std::chrono::sys_seconds> read_http_date(std::string_view value) {
    static constexpr const char* kForms[] = {
        "%a, %d %b %Y %H:%M:%S GMT",  // Sun, 06 Nov 1994 08:49:37 GMT
        "%A, %d-%b-%y %H:%M:%S GMT",  // Sunday, 06-Nov-94 08:49:37 GMT
        "%a %b %e %H:%M:%S %Y",       // Sun Nov  6 08:49:37 1994
    };
    for (const char* form : kForms) {
        std::istringstream in{std::string(value)};
        date::sys_seconds t;
        in >> date::parse(form, t);
        if (!in.fail() && in.peek() == std::char_traits<char>::eof()) return std::chrono::sys_seconds{t};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::chrono::seconds> retry_after_wait(std::string_view value,
                                                     std::chrono::system_clock::time_point now) {
    value = text::trim_ascii(value);
    if (value.empty()) return std::nullopt;
    if (value.front() >= '0' && value.front() <= '9') {
        long long seconds = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (ec == std::errc::result_out_of_range) return kLongest;
        if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
        return std::min(std::chrono::seconds{seconds}, kLongest);
    }
    auto at = read_http_date(value);
    if (!at) return std::nullopt;
    const auto wait = std::chrono::ceil<std::chrono::seconds>(*at - now);
    return std::clamp(wait, std::chrono::seconds{0}, kLongest);
}

}  // namespace kelo::net
