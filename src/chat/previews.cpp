/*
 * Turns JSON values into short display texts. Where a text has a byte limit, it is measured first
 * and cut through cut_utf8 only when too long, and the marker that shows the cut is added on top
 * of the limit: json_preview at 120 bytes returns up to 123.
 */
#include "chat/previews.h"

#include <fmt/format.h>

#include "json/lookup.h"
#include "text/utf8.h"

namespace kelo::chat {

using Json = nlohmann::json;

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    return text.substr(0, text::utf8_prefix_length(text, max_bytes));
}

std::string json_preview(const Json& value, std::size_t max_bytes) {
    std::string text = kelo::json::dump_compact(value);
    if (text.size() <= max_bytes) return text;
    return fmt::format("{}...", cut_utf8(text, max_bytes));
}

std::string tool_result_summary(const Json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s.size() <= kSummaryBytes) return s;
        return fmt::format("{}...", cut_utf8(s, kSummaryBytes));
    }
    if (value.is_array()) return fmt::format("Array com {} itens", value.size());
    if (value.is_object()) {
        // "docs" is tested before "data": {"data":[1],"docs":[2,3]} gives "2 documentos". A "docs"
        // that is not an array falls through to the later cases.
        if (auto it = value.find("docs"); it != value.end() && it->is_array())
            return fmt::format("{} documentos", it->size());
        if (auto it = value.find("data"); it != value.end() && it->is_array())
            return fmt::format("{} registros", it->size());
        std::string keys;
        std::size_t n = 0;
        // An empty object skips the loop and leaves two blanks between the braces.
        for (auto it = value.begin(); it != value.end() && n < 3; ++it, ++n) {
            if (n) keys += ", ";
            keys += it.key();
        }
        return fmt::format("{{ {} }}", keys);
    }
    return kelo::json::dump_compact(value);
}

std::string tool_result_full_text(const Json& value) {
    std::string text = kelo::json::dump_pretty(value);
    if (text.size() <= kFullTextBytes) return text;
    return fmt::format("{}\n... <truncado>", cut_utf8(text, kFullTextBytes));
}

}  // namespace kelo::chat
