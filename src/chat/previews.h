#pragma once
// The short texts the chat events show for a tool call: a preview of its
// input, and a one-line summary and a size-limited full text of its result.
// Pure functions of a JSON value; they never fail. Object members are
// written in ascending key order (nlohmann::json keeps them so).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kelo::chat {

// The limits of the texts below.
inline constexpr std::size_t kInputPreviewBytes = 120;
inline constexpr std::size_t kSummaryBytes = 80;
inline constexpr std::size_t kFullTextBytes = 1500;

// `text` cut to its longest prefix of whole characters of at most
// `max_bytes`; unchanged when it fits.
std::string_view cut_utf8(std::string_view text, std::size_t max_bytes);

// The compact JSON text, cut to `max_bytes` and followed by "..." when it
// was longer.
std::string json_preview(const nlohmann::json& value, std::size_t max_bytes = kInputPreviewBytes);

// A string (cut to 80 bytes + "..."), "Array com N itens", "N documentos"
// (an object with a "docs" array), "N registros" (a "data" array), "{ a, b,
// c }" (the first three keys of another object), or the compact text of a
// null, boolean or number.
std::string tool_result_summary(const nlohmann::json& value);

// Pretty JSON (two-space indent), cut to 1,500 bytes and followed by
// "\n... <truncado>" when it was longer.
std::string tool_result_full_text(const nlohmann::json& value);

}  // namespace kelo::chat
