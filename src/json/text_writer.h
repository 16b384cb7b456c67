#pragma once
// Compact JSON text: strings with the usual escapes (quote, backslash and the
// control characters below 0x20, as \b \f \n \r \t or \u00xx), every other
// character unchanged. A text that is not well-formed UTF-8 is written with
// U+FFFD in place of each bad sequence, so the output is always valid JSON.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelo::json {

void append_string(std::string& out, std::string_view text);
// How many bytes append_string writes for `text`, quotes included.
std::size_t string_text_size(std::string_view text);

// `text` itself when it is well-formed UTF-8, else its repaired copy.
std::string valid_utf8(std::string_view text);

template <class Int>
void append_integer(std::string& out, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace kelo::json
