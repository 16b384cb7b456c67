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
#include <vector>

#include "json/parse.h"

namespace kelo::json {

// Arrays of at least this many bytes become binary values; shorter ones stay
// arrays of numbers.
inline constexpr std::size_t kCompactBytesMin = 1024;

// The value, or what is wrong: invalid JSON, or nesting deeper than
// `max_depth`.
std::expected<nlohmann::json, std::string> parse_compact(std::string_view text, std::size_t max_depth = kMaxDepth);
std::expected<nlohmann::json, std::string> parse_compact(std::istream& in, std::size_t max_depth = kMaxDepth);

// A read that failed, and where.
struct CompactReadFailure {
    std::string message;  // the reader's description, as parse_compact gives it
    // The read stopped inside a string: a text that is not well-formed
    // Unicode (half of a surrogate pair, a byte that is not UTF-8, a raw
    // control character) or that never ends.
    bool in_text = false;
    // The keys and array indexes (in decimal) from the top value down to the
    // value being read when the read stopped; for a failure inside a key,
    // down to the object that holds it.
    std::vector<std::string> where;
    // The value as far as it was read: the members before the failure.
    nlohmann::json partial;
};

// parse_compact that says where the read stopped.
std::expected<nlohmann::json, CompactReadFailure> read_compact(std::string_view text,
                                                               std::size_t max_depth = kMaxDepth);

// Turns the binary values in `v` back into arrays of numbers, for readers
// that expect the plain form.
void expand_binary(nlohmann::json& v);

}  // namespace kelo::json
