#include "providers/provider.h"

#include <fmt/format.h>

#include "json/json.h"
#include "json/lookup.h"

namespace kelo::providers {

Result<ToolDef> read_tool_def(const nlohmann::json& value) { return json::from_value<ToolDef>(value); }

Result<std::vector<ToolDef>> read_tool_defs(const nlohmann::json& value) {
    return json::from_value<std::vector<ToolDef>>(value);
}

std::string part_plain_text(const ContentPart& part) {
    struct Visitor {
        std::string operator()(const TextPart& p) const { return p.text; }
        std::string operator()(const ToolUse& p) const {
            return fmt::format("[tool_use: {} → {}]", p.name, kelo::json::dump_compact(p.input));
        }
        std::string operator()(const ToolResultPart& p) const { return p.content.value_or(""); }
    };
    return std::visit(Visitor{}, part);
}

std::string message_plain_text(const MessageContent& content) {
    if (const auto* text = std::get_if<std::string>(&content)) return *text;
    const auto& parts = std::get<Parts>(content);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\n';
        out += part_plain_text(parts[i]);
    }
    return out;
}

}  // namespace kelo::providers
