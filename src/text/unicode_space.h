#pragma once
// Trimming Unicode white space (the White_Space property: tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000) from both ends of UTF-8 text, or from all of it.
#include <string>
#include <string_view>

namespace kelo::text {

bool is_unicode_space(char32_t c);

std::string_view trim_unicode_space(std::string_view s);
// Whether `s` is empty or white space only.
bool is_unicode_blank(std::string_view s);
// The pieces of `s` between runs of white space, joined by single blanks
// (leading and trailing white space gone).
std::string collapse_unicode_space(std::string_view s);

// Whether a white-space character stands anywhere in `s`.
bool contains_unicode_space(std::string_view s);

// `s` without any white-space character, wherever it stands; every other
// byte, well-formed or not, stays.
std::string remove_unicode_space(std::string_view s);

}  // namespace kelo::text
