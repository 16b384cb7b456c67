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

}  // namespace kelo::text
