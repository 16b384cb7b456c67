/*
 * Maps conversation records to and from JSON through the field declaration in the header, adding
 * the fallback for old titles and the reduction of a record to its list entry.
 */
#include "chat/conversation.h"

#include "text/unicode_space.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::chat::Conversation);

namespace kelo::chat {

Result<Conversation> read_conversation(const nlohmann::json& value) { return json::from_value<Conversation>(value); }

Result<Conversation> read_stored_conversation(const nlohmann::json& value) {
    // Taken from the raw JSON because the record has no title field, so the decoded conversation
    // could not supply it.
    std::optional<std::string> title;
    if (value.is_object())
        if (auto it = value.find("title"); it != value.end() && it->is_string()) title = it->get<std::string>();
    auto c = read_conversation(value);
    if (!c) return c;
    if ((!c->name || text::is_unicode_blank(*c->name)) && title && !text::is_unicode_blank(*title))
        c->name = std::move(title);
    return c;
}

ConversationSummary conversation_summary(const Conversation& c) {
    // Filled by position, so the order must follow the fields of ConversationSummary; of the
    // messages only their count is kept.
    return {c.id,          c.name,     c.domain_context,  c.updated_at,
            c.is_archived, c.is_trash, c.messages.size(), c.chat_session_id};
}

nlohmann::json conversation_to_stored(const Conversation& c) { return json::to_value(c); }

}  // namespace kelo::chat
