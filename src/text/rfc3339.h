#pragma once
// RFC 3339 date-times read strictly: the whole text, every field in range.
#include <chrono>
#include <optional>
#include <string_view>

namespace kelo::text {

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" as a UTC instant. The
// separator may be "T", "t" or a blank (RFC 3339 allows the blank for
// readability); "Z" may be lower case. A fraction of a second is dropped and
// a leap second (":60") counts as the next second. None for anything else.
std::optional<std::chrono::sys_seconds> read_rfc3339(std::string_view text);

// An instant with its fraction of a second kept apart, so that every
// four-digit year fits: ordered by the seconds, then the fraction.
struct PreciseTime {
    std::chrono::sys_seconds seconds;
    std::chrono::nanoseconds fraction{0};  // 0 to 999999999

    auto operator<=>(const PreciseTime&) const = default;
};

// The same, keeping the fraction to the nanosecond (further digits are
// dropped).
std::optional<PreciseTime> read_rfc3339_precise(std::string_view text);

}  // namespace kelo::text
