#pragma once
// Control characters in UTF-8 text: C0 (U+0000-U+001F), DEL and C1
// (U+0080-U+009F, two bytes in UTF-8).
#include <cstddef>
#include <string>
#include <string_view>

namespace kelo::text {

// The byte length of the control character that begins at `at`, or 0.
std::size_t control_char_length(std::string_view s, std::size_t at);

bool has_control_character(std::string_view s);

// `s` with every control character, and every byte of `also`, as one blank.
std::string controls_to_blanks(std::string_view s, std::string_view also = {});

}  // namespace kelo::text
