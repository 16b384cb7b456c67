#pragma once
// Small text rules shared by the agent runs: trimming, cutting on character
// boundaries, lossy decoding and picking lines out of an agent's output.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/unicode_space.h"

namespace kelo::agents {

// The rules of text/unicode_space.h under the agents' short names: Unicode
// white space removed at both ends; empty or white space only.
inline constexpr auto trim = &text::trim_unicode_space;
inline constexpr auto is_blank = &text::is_unicode_blank;

// The first `max_chars` whole characters of UTF-8 text `s` (a detail inside
// a message).
std::string_view first_chars(std::string_view s, std::size_t max_chars);
// `s` cut to at most `max_bytes` on a character boundary, followed by "..."
// when it was longer.
std::string cut_with_dots(std::string_view s, std::size_t max_bytes);

// Output bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string decode(std::string_view bytes);

// The lines of `s`, split at "\n" with one "\r" before it dropped; a last
// line without a break counts.
std::vector<std::string_view> split_lines(std::string_view s);

// The first line that is not blank, trimmed; empty when there is none.
std::string_view first_nonblank_line(std::string_view s);

}  // namespace kelo::agents
