#pragma once
// The one interface every model provider implements, and the records handed
// to it and returned by it: conversation messages, tool definitions, stream
// events and the answer of one call.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"
#include "json/schema.h"

namespace kelo::providers {

// A tool call the model asked for.
struct ToolUse {
    std::string id;
    std::string name;
    nlohmann::json input;  // the arguments as the model produced them
    bool operator==(const ToolUse&) const = default;
};

struct TextPart {
    std::string text;
    bool operator==(const TextPart&) const = default;
};

// The result of a tool call, matched by the ToolUse's id. An absent content
// counts as the empty text.
struct ToolResultPart {
    std::string tool_use_id;
    std::optional<std::string> content;
    bool operator==(const ToolResultPart&) const = default;
};

using ContentPart = std::variant<TextPart, ToolUse, ToolResultPart>;
using Parts = std::vector<ContentPart>;
// Either one text or an ordered list of parts.
using MessageContent = std::variant<std::string, Parts>;

struct LlmMessage {
    std::string role;  // "user" or "assistant"; sent unchanged
    MessageContent content;
};

// A tool the model may call.
struct ToolDef {
    std::string name;
    std::string description;
    nlohmann::json input_schema;  // never interpreted
};

constexpr auto json_record(json::Tag<ToolDef>) {
    return json::record<ToolDef>("ToolDef", json::field("name", &ToolDef::name),
                                 json::field("description", &ToolDef::description),
                                 json::field("input_schema", &ToolDef::input_schema));
}

// Reads one tool definition: an object with the three keys (others skipped)
// or an array of the three values in order.
Result<ToolDef> read_tool_def(const nlohmann::json& value);
// A JSON array of tool definitions; any error fails the whole list.
Result<std::vector<ToolDef>> read_tool_defs(const nlohmann::json& value);

// Events a streaming provider reports while an answer is produced.
struct ChunkEvent {
    std::string delta;
    bool operator==(const ChunkEvent&) const = default;
};
struct ToolCallEvent {  // a tool call the agent itself started
    std::string name;
    std::string input_preview;
    bool operator==(const ToolCallEvent&) const = default;
};
struct ToolResultEvent {  // the end of such a call
    std::string name;
    std::string preview;
    std::string full;
    bool ok = false;
    bool operator==(const ToolResultEvent&) const = default;
};
struct UsageEvent {  // token figures known so far for this answer
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    bool operator==(const UsageEvent&) const = default;
};
using StreamEvent = std::variant<ChunkEvent, ToolCallEvent, ToolResultEvent, UsageEvent>;
using StreamCallback = std::function<void(StreamEvent)>;

struct TokenUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    bool operator==(const TokenUsage&) const = default;
};

struct ChatResult {
    std::string text;                 // for a streaming provider: the emitted deltas joined
    std::vector<ToolUse> tool_calls;  // in the model's order
    std::string stop_reason;
    std::optional<std::string> session_id;  // agent providers only
    std::optional<TokenUsage> usage;
};

// A model provider. Immutable once built (setters are for the factory only);
// chat() only reads it, so one object may serve several calls.
class LlmProvider {
public:
    virtual ~LlmProvider() = default;

    virtual std::string_view name() const = 0;
    virtual bool supports_tools() const = 0;
    virtual bool supports_streaming() const = 0;

    // One model answer. Blocks the calling worker thread until the answer is
    // complete, fails, or `cancel` fires. Streams exactly when `on_event` is
    // given; events are delivered from the calling thread, one at a time, and
    // never after chat() returns. On failure, events already delivered stay
    // delivered and only the error text is returned.
    virtual Result<ChatResult> chat(std::span<const LlmMessage> messages, const std::optional<std::string>& system,
                                    std::optional<std::span<const ToolDef>> tools, const StreamCallback* on_event,
                                    const std::optional<std::string>& resume_session_id,
                                    const CancelPtr& cancel) const = 0;
};

// Plain-text rendering for providers without structured tool messages.
std::string part_plain_text(const ContentPart& part);
std::string message_plain_text(const MessageContent& content);

}  // namespace kelo::providers
