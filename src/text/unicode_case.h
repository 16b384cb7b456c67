#pragma once
// Unicode lower-casing of UTF-8 text (full case mapping, through GLib).
#include <string>
#include <string_view>

namespace kelo::text {

// `utf8` lower-cased; invalid UTF-8 is first made valid (U+FFFD).
std::string unicode_lower(std::string_view utf8);

}  // namespace kelo::text
