#pragma once
// The user's chat conversations: one settings-store file per user id in the
// data folder ("conversations-{id}.json", or "conversations.json" when no
// user id is known), whose key "all" holds the records in the order they
// were first saved; and the operations of the conversation commands.
//
// Each changing command re-reads the file under its lock, which other
// running instances of the program take too, changes only the records it is
// about and writes the file whole, so no command, of this instance or
// another, loses another's change. A user id that is not a plain id (ASCII letters, digits, '_', '.',
// '@', '-', and no "..") is percent-encoded before it becomes part of the
// file name. A file whose "all" is not an array reads as no conversations,
// and is never overwritten: a writing command fails and keeps it.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "chat/conversation.h"
#include "core/result.h"

namespace kelo::fw {
class App;
}

namespace kelo::chat {

// "conversations-{id}.json" with the id encoded when it is not plain, or
// "conversations.json" for no id or a blank one.
std::string conversations_file_name(const std::optional<std::string>& user_id);

// The commands' operations; each fails with one error text.
// The summaries of the conversations archived or not (none in the trash),
// the most recently changed first.
Result<std::vector<model::ConversationSummary>> list_conversations(fw::App& app, bool archived);
// None when no conversation has that id.
Result<std::optional<Conversation>> get_conversation(fw::App& app, const std::string& id);
Result<void> save_conversation(fw::App& app, Conversation conversation);
Result<void> set_conversation_archived(fw::App& app, const std::string& id, bool archived);
Result<void> delete_conversation(fw::App& app, const std::string& id);
Result<void> set_conversation_session_id(fw::App& app, const std::string& id, std::string chat_session_id);
Result<void> set_conversation_name(fw::App& app, const std::string& id, const std::optional<std::string>& name);

}  // namespace kelo::chat
