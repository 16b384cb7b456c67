#pragma once
// Parsing of command messages from the page. A file travels as an array of
// numbers, one per byte: as a plain JSON value each number would take a
// whole value slot (16 bytes and more) per byte. Long arrays made only of
// integers from 0 to 255 are therefore kept as binary values, one byte per
// element; everything else reads as nlohmann::json::parse reads it. Nesting
// is limited like every read of outside input (json/parse.h).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <istream>
#include <string>
#include <string_view>

#include "json/parse.h"

namespace kelo::json {

// Arrays of at least this many bytes become binary values; shorter ones stay
// arrays of numbers.
inline constexpr std::size_t kCompactBytesMin = 1024;

// The value, or what is wrong: invalid JSON, or nesting deeper than
// `max_depth`.
std::expected<nlohmann::json, std::string> parse_compact(std::string_view text, std::size_t max_depth = kMaxDepth);
std::expected<nlohmann::json, std::string> parse_compact(std::istream& in, std::size_t max_depth = kMaxDepth);

// Turns the binary values in `v` back into arrays of numbers, for readers
// that expect the plain form.
void expand_binary(nlohmann::json& v);

}  // namespace kelo::json
