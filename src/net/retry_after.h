#pragma once
// The wait a Retry-After header asks for (RFC 9110 section 10.2.3): a number
// of seconds, or an HTTP-date in any of the three forms a recipient must
// read (IMF-fixdate, the obsolete RFC 850 form, asctime).
#include <chrono>
#include <optional>
#include <string_view>

namespace kelo::net {

// The wait from `now`; zero for a date already past, at most about 68 years
// (so that it counts in any unit); none for a value that does not read (the
// header then asks for nothing).
std::optional<std::chrono::seconds> retry_after_wait(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace kelo::net
