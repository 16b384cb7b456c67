#pragma once
// Small readers for the JSON the providers receive: lenient look-ups into
// streamed payloads and strict readers for whole replies.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/lookup.h"

namespace kelo::providers {

using ::kelo::json::dump_compact;
using ::kelo::json::member;
using ::kelo::json::string_member;

// A non-negative JSON integer as its low 32 bits; anything else is 0.
std::uint32_t low_u32(const nlohmann::json* v);

}  // namespace kelo::providers

namespace kelo::providers {

// Strict readers for whole replies: wrong types and missing required keys
// are errors, null counts as absent for optional keys.
Result<void> expect_object(const nlohmann::json& v, std::string_view record);
Result<const nlohmann::json*> required_member(const nlohmann::json& v, std::string_view key);
Result<std::string> required_string(const nlohmann::json& v, std::string_view key);
Result<std::optional<std::string>> optional_string(const nlohmann::json& v, std::string_view key);
// Absent or null: 0; otherwise an integer from 0 to 4294967295.
Result<std::uint32_t> optional_u32(const nlohmann::json& v, std::string_view key);
// Required array member (null is an error).
Result<const nlohmann::json*> required_array(const nlohmann::json& v, std::string_view key);

// A 32-bit float as the JSON number of its shortest decimal form (0.2f is
// written 0.2); not finite: null.
nlohmann::ordered_json f32_shortest(float value);
// A 32-bit float widened to 64 bits (0.2f is written 0.20000000298023224);
// not finite: null.
nlohmann::ordered_json f32_widened(float value);

}  // namespace kelo::providers

namespace kelo::providers {
// Parses a whole reply (nesting bounded); the error is the parser's
// description.
Result<nlohmann::json> parse_json_text(std::string_view text);
}  // namespace kelo::providers
