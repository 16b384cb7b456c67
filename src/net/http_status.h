#pragma once
// The standard reason phrase of an HTTP status code.
#include <optional>
#include <string_view>

namespace kelo::net {

// "Not Found" for 404 and so on; "<unknown status code>" for a code without
// a standard phrase.
std::string_view reason_phrase(long status);

// The code of a status line ("HTTP/1.1 200 OK", "HTTP/2 200"): exactly three
// digits after the version; nothing for anything else.
std::optional<long> status_line_code(std::string_view line);

}  // namespace kelo::net
