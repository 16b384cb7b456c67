#pragma once
// Command results of the chat: stored conversations and the outcome of a turn.
// The dispatcher writes them by their records (keys in the order the front
// end expects; an absent value is null or, where a record says so, left
// out).
#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::model {

// One stored chat conversation in a list; `name` and `chat_session_id` are
// left out when absent.
struct ConversationSummary {
    std::string id;
    std::optional<std::string> name;
    std::string domain_context;
    std::int64_t updated_at = 0;
    bool is_archived = false;
    bool is_trash = false;
    std::uint64_t message_count = 0;
    std::optional<std::string> chat_session_id;

    bool operator==(const ConversationSummary&) const = default;
};

struct ChatUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;

    bool operator==(const ChatUsage&) const = default;
};

// The outcome of one chat turn; `usage` is left out when absent.
struct ChatReply {
    std::string text;
    std::uint64_t tool_calls_count = 0;
    std::optional<ChatUsage> usage;

    bool operator==(const ChatReply&) const = default;
};

constexpr auto json_record(json::Tag<ConversationSummary>) {
    using R = ConversationSummary;
    return json::record<R>("ConversationSummary", json::field("id", &R::id),
                           json::field("name", &R::name).omitted_when_empty(),
                           json::field("domain_context", &R::domain_context), json::field("updated_at", &R::updated_at),
                           json::field("is_archived", &R::is_archived), json::field("is_trash", &R::is_trash),
                           json::field("message_count", &R::message_count),
                           json::field("chat_session_id", &R::chat_session_id).omitted_when_empty());
}

constexpr auto json_record(json::Tag<ChatUsage>) {
    using R = ChatUsage;
    return json::record<R>("ChatUsage", json::field("input_tokens", &R::input_tokens),
                           json::field("output_tokens", &R::output_tokens));
}

constexpr auto json_record(json::Tag<ChatReply>) {
    using R = ChatReply;
    return json::record<R>("ChatReply", json::field("text", &R::text),
                           json::field("tool_calls_count", &R::tool_calls_count),
                           json::field("usage", &R::usage).omitted_when_empty());
}

}  // namespace kelo::model

// Compiled once, in chat_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::ConversationSummary);
KELO_JSON_EXTERN_CODEC(kelo::model::ChatUsage);
KELO_JSON_EXTERN_CODEC(kelo::model::ChatReply);
