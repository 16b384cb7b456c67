/*
 * Builds a map from tool name to readable title out of a JSON tool list, then answers lookups from
 * it. The constructor cleans and shortens each title once, so a lookup only searches, first by the
 * whole name and then by the part an agent's prefix hides.
 */
#include "chat/tool_titles.h"

#include "chat/previews.h"
#include "text/control_chars.h"
#include "text/unicode_space.h"

namespace kelo::chat {

namespace {

using Json = nlohmann::json;

// The tool's own title when it has one, else its annotations' title.
std::string title_of(const Json& tool) {
    // contains() is asked first because operator[] on a const object must not be given a missing
    // key.
    for (const Json* holder : {&tool, tool.contains("annotations") ? &tool["annotations"] : nullptr}) {
        if (!holder || !holder->is_object()) continue;
        auto t = holder->find("title");
        if (t == holder->end() || !t->is_string()) continue;
        // Control characters become blanks before the collapse, so "A\n\tB" ends as "A B". A title
        // left empty sends the loop on to the annotations.
        std::string line = text::collapse_unicode_space(text::controls_to_blanks(t->get_ref<const std::string&>()));
        if (!line.empty()) return std::string(cut_utf8(line, kToolTitleBytes));
    }
    return {};
}

// "tool" of "mcp__server__tool"; empty for any other name.
std::string_view agent_tool_part(std::string_view name) {
    // "mcp__srv__a__b" gives "a__b": only the first "__" after the prefix separates.
    constexpr std::string_view prefix = "mcp__";
    if (!name.starts_with(prefix)) return {};
    auto sep = name.find("__", prefix.size());
    if (sep == std::string_view::npos) return {};
    return name.substr(sep + 2);
}

}  // namespace

ToolTitles::ToolTitles(const Json& tools) {
    if (!tools.is_array()) return;
    for (const auto& tool : tools) {
        if (!tool.is_object()) continue;
        auto name = tool.find("name");
        if (name == tool.end() || !name->is_string()) continue;
        if (std::string title = title_of(tool); !title.empty())
            titles_.insert_or_assign(name->get<std::string>(), std::move(title));
    }
}

// The view points into titles_, so it must not outlive this object.
std::string_view ToolTitles::of(std::string_view name) const {
    if (auto it = titles_.find(name); it != titles_.end()) return it->second;
    std::string_view part = agent_tool_part(name);
    if (part.empty()) return {};
    if (auto it = titles_.find(part); it != titles_.end()) return it->second;
    return {};
}

}  // namespace kelo::chat
