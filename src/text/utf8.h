#pragma once
// UTF-8 helpers: validity, lossy decoding and cutting text at a character
// boundary.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelo::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8, each maximal invalid sequence replaced by U+FFFD
// (the WHATWG decoder's replacement rule).
std::string utf8_lossy(std::string_view bytes);
// The same, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Length in bytes of the longest prefix of `text` made of whole characters
// that fits in `max_bytes`. A maximal invalid sequence counts as one
// character.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

// Length of the trailing bytes of `bytes` that begin a multi-byte character
// whose remaining bytes have not arrived yet (0 to 3).
std::size_t utf8_incomplete_tail(std::string_view bytes);

// Appends the UTF-8 form of `cp` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace kelo::text
