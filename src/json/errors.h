#pragma once
// The reader's error texts, in the usual JSON-reader wording:
//   missing field `smtp`
//   duplicate field `uid`
//   invalid type: string "993", expected u16
//   invalid value: integer `70000`, expected u16
//   invalid length 6, expected struct MailAccount with 10 elements
//   unknown variant `STARTTLS`, expected one of `tls`, `start_tls`, `plain`
// Errors found in JSON text carry " at line L column C" as well.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelo::json {

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted);

// How a found value is named in the texts above; a string is quoted in part
// (text::quote_input).
std::string describe(const nlohmann::json& v);
std::string describe_string(std::string_view s);
std::string describe_integer(std::uint64_t v);
std::string describe_integer(std::int64_t v);
std::string describe_float(double v);

// `v` as JSON text, cut at `max_bytes` as text::truncate_for_log cuts: a
// value quoted in an error text.
std::string quoted_json(const nlohmann::json& v, std::size_t max_bytes);

// "struct MailAccount", "struct MailAccount with 10 elements".
std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, std::size_t fields);

inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";

}  // namespace kelo::json
