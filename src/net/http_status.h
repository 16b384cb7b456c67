#pragma once
// The standard reason phrase of an HTTP status code.
#include <string_view>

namespace kelo::net {

// "Not Found" for 404 and so on; "<unknown status code>" for a code without
// a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace kelo::net
