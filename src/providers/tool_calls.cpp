/*
 * Turns the gathered pieces of tool calls into complete calls by parsing the joined input of the
 * named entries; one broken input fails the whole set.
 */
#include "providers/tool_calls.h"

#include <fmt/format.h>

#include "json/parse.h"

namespace kelo::providers {

Result<nlohmann::json> parse_tool_input(std::string_view vendor, std::string_view tool_name, std::string_view text) {
    if (text.empty()) return nlohmann::json::object();
    auto v = json::parse(text);
    if (!v)
        return fail(
            fmt::format("{} parse failed: os argumentos da ferramenta {} não são JSON válido", vendor, tool_name));
    return std::move(*v);
}

Result<std::vector<ToolUse>> finish_tool_calls(const PendingToolUses& pending, std::string_view vendor) {
    std::vector<ToolUse> out;
    for (const auto& [index, p] : pending) {
        // Skipped before its input is parsed, so a nameless entry with broken input cannot fail
        // the answer. Names a, empty and b at indexes 0, 1 and 2 give two calls.
        if (p.name.empty()) continue;
        auto input = parse_tool_input(vendor, p.name, p.input_json);
        if (!input) return fail(input.error());
        out.push_back(ToolUse{p.id, p.name, std::move(*input)});
    }
    return out;
}

}  // namespace kelo::providers
