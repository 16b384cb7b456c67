#pragma once
// Parsing of JSON text that comes from outside the program: the back end,
// model vendors, the page, files in the data folder. Nesting is limited, so
// no input can exhaust the stack when the value is later copied, compared or
// written out (those walk the value recursively).
//
//   parse(text)     the value, or a text that says what is wrong: where the
//                   JSON is invalid, or that it nests deeper than the limit
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::json {

// Objects and arrays nested deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 256;

std::expected<nlohmann::json, std::string> parse(std::string_view text, std::size_t max_depth = kMaxDepth);
std::expected<nlohmann::json, std::string> parse(std::istream& in, std::size_t max_depth = kMaxDepth);

// The text of the depth refusal, for callers that bound other readers.
std::string too_deep_error(std::size_t max_depth);

// Whether `v` nests no deeper than `max_depth` levels (a scalar has none, []
// one). It walks the value without recursion, so any value can be checked.
bool within_depth(const nlohmann::json& v, std::size_t max_depth = kMaxDepth);

}  // namespace kelo::json
