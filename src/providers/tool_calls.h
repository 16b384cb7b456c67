#pragma once
// Tool calls that arrive in pieces (Anthropic content blocks, OpenAI
// fragments), gathered by their index and turned into tool calls when the
// answer is complete.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "providers/provider.h"

namespace kelo::providers {

struct PendingToolUse {
    std::string id;
    std::string name;
    std::string input_json;  // the input fragments joined in arrival order
};

// Keyed by the content-block or fragment index, so iteration follows the
// model's order.
using PendingToolUses = std::map<std::uint32_t, PendingToolUse>;

// The arguments of a tool call: empty text is a call without arguments ({});
// text that is not JSON fails with "{vendor} parse failed: ..." so that a
// broken call is never run with made-up arguments.
Result<nlohmann::json> parse_tool_input(std::string_view vendor, std::string_view tool_name, std::string_view text);

// The complete tool calls in index order; entries without a name are
// dropped.
Result<std::vector<ToolUse>> finish_tool_calls(const PendingToolUses& pending, std::string_view vendor);

}  // namespace kelo::providers
