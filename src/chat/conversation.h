#pragma once
// A stored chat conversation, its messages and its list entry, read and
// written by the generic record rules of json/: an object (the alternative
// keys "domain" and "archived" accepted on input; both keys of a pair in one
// object are a duplicate field) or the array of the field values in order
// (at least up to `messages`, at most all nine).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/json.h"
#include "json/schema.h"
#include "model/chat_results.h"

namespace kelo::chat {

struct ChatMessage {
    std::string role;
    std::string content;
};

constexpr auto json_record(json::Tag<ChatMessage>) {
    return json::record<ChatMessage>("ChatMessage", json::field("role", &ChatMessage::role),
                                     json::field("content", &ChatMessage::content));
}

struct Conversation {
    std::string id;
    std::optional<std::string> name;
    std::string domain_context;
    std::vector<ChatMessage> messages;
    std::int64_t created_at = 0;  // milliseconds since 1970
    std::int64_t updated_at = 0;
    bool is_archived = false;
    bool is_trash = false;
    std::optional<std::string> chat_session_id;
};

constexpr auto json_record(json::Tag<Conversation>) {
    using C = Conversation;
    return json::record<C>(
        "Conversation", json::field("id", &C::id), json::field("name", &C::name).omitted_when_empty(),
        json::defaulted("domain_context", &C::domain_context).also_as("domain"), json::field("messages", &C::messages),
        json::defaulted("created_at", &C::created_at), json::defaulted("updated_at", &C::updated_at),
        json::defaulted("is_archived", &C::is_archived).also_as("archived"), json::defaulted("is_trash", &C::is_trash),
        json::defaulted("chat_session_id", &C::chat_session_id).omitted_when_empty());
}

using model::ConversationSummary;

// A record from the `conversation` argument or the store file; the error is
// the JSON reader's message.
Result<Conversation> read_conversation(const nlohmann::json& value);

// A record of the store file: read_conversation(), then a name that is
// absent or blank is taken from an old "title" string when that is not
// blank (untrimmed).
Result<Conversation> read_stored_conversation(const nlohmann::json& value);

ConversationSummary conversation_summary(const Conversation& c);

// The stored form: keys in ascending order, absent name and session id left
// out.
nlohmann::json conversation_to_stored(const Conversation& c);

}  // namespace kelo::chat

KELO_JSON_EXTERN_CODEC(kelo::chat::Conversation);
