#pragma once
// Lenient look-ups into JSON from outside the program, and compact or
// indented text that never throws.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kelo::json {

// The member `key` of an object, or nullptr (not an object, or absent).
const nlohmann::json* member(const nlohmann::json& v, std::string_view key);
// The member as a string, or nullptr when absent or not a string.
const std::string* string_member(const nlohmann::json& v, std::string_view key);
// Compact JSON text that never throws (invalid UTF-8 replaced).
std::string dump_compact(const nlohmann::json& v);
std::string dump_compact(const nlohmann::ordered_json& v);
// The same text in ASCII, as ascii_json_text (json/ascii_text.h) makes it
// from dump_compact's, written at once: a large answer is not held twice.
// Its string has room for a few more bytes, so that wrapping it in a short
// envelope does not copy it.
std::string dump_ascii(const nlohmann::ordered_json& v);
// The text indented by two spaces a level, as files that people read are
// written; never throws (invalid UTF-8 replaced).
std::string dump_pretty(const nlohmann::json& v);

}  // namespace kelo::json
