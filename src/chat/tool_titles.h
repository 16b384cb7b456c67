#pragma once
// The names a person reads for the back end's tools: each tool's "title",
// else the "title" inside its "annotations", taken from the tool list of the
// back end's prepare answer as it came (the tool definitions the model gets
// carry no title). A title is kept on one line (control characters and runs
// of white space as one blank) and cut to kToolTitleBytes of whole
// characters; a title of white space only counts as none. Entries that are
// not objects, or have no string name or no title, are skipped; a list that
// is not an array gives no titles. Never fails.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kelo::chat {

inline constexpr std::size_t kToolTitleBytes = 120;

class ToolTitles {
public:
    ToolTitles() = default;
    explicit ToolTitles(const nlohmann::json& tools);

    // The title of the tool by this name, or "" when the back end gave none.
    // A command-line agent names the back end's tools "mcp__{server}__{tool}";
    // such a name is looked up by its tool part when it is not known whole.
    std::string_view of(std::string_view name) const;

private:
    std::map<std::string, std::string, std::less<>> titles_;
};

}  // namespace kelo::chat
