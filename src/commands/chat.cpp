/*
 * Connects the page's chat commands to the functions of the chat namespace. A call's payload is
 * read into one of the argument records, and the handler taking a Context passes its fields on.
 * The conversation handlers need nothing but the app handle, while a chat turn also needs three
 * managed objects, fetched by type before it starts. The list at the end ties the page's command
 * names to the handlers.
 */
#include "commands/chat.h"

#include "api/rest_client.h"
#include "chat/conversations.h"
#include "chat/turn.h"
#include "commands/catalogue.h"
#include "model/chat_results.h"

namespace kelo::commands {

Result<model::ChatReply> send_to_llm(const chat::ChatTurnArgs& turn, api::RestClient& client,
                                     chat::ClaudeSessionRegistry& sessions, fw::App& app, chat::ChatTurns& turns) {
    // Kept in a named local because the turn's token comes from it: it lives until run_chat_turn
    // has returned, and the return value is made before it is destroyed.
    auto running = turns.begin();
    return chat::run_chat_turn(turn, {client, app, sessions, {}, running.token()});
}

// ------------------------------------------------------------ the commands

struct ConversationIdArgs {
    std::string id;
};
constexpr auto json_record(kelo::json::Tag<ConversationIdArgs>) {
    return kelo::json::record<ConversationIdArgs>("ConversationIdArgs",
                                                  kelo::json::field("id", &ConversationIdArgs::id));
}
struct ListConversationsArgs {
    bool archived = false;
};
constexpr auto json_record(kelo::json::Tag<ListConversationsArgs>) {
    return kelo::json::record<ListConversationsArgs>("ListConversationsArgs",
                                                     kelo::json::field("archived", &ListConversationsArgs::archived));
}
struct SaveConversationArgs {
    chat::Conversation conversation;
};
constexpr auto json_record(kelo::json::Tag<SaveConversationArgs>) {
    return kelo::json::record<SaveConversationArgs>(
        "SaveConversationArgs", kelo::json::field("conversation", &SaveConversationArgs::conversation));
}
struct SetConversationNameArgs {
    std::string id;
    // Handed on as an optional, so a call without a name stays distinct from one with an empty
    // text.
    std::optional<std::string> name;
};
constexpr auto json_record(kelo::json::Tag<SetConversationNameArgs>) {
    using A = SetConversationNameArgs;
    return kelo::json::record<A>("SetConversationNameArgs", kelo::json::field("id", &A::id),
                                 kelo::json::field("name", &A::name));
}
struct SetConversationSessionIdArgs {
    std::string id;
    std::string chat_session_id;
};
constexpr auto json_record(kelo::json::Tag<SetConversationSessionIdArgs>) {
    using A = SetConversationSessionIdArgs;
    return kelo::json::record<A>("SetConversationSessionIdArgs", kelo::json::field("id", &A::id),
                                 kelo::json::field("chatSessionId", &A::chat_session_id));
}

// If one of the three objects isn't registered, the turn never starts and the call fails naming
// the first one missing in template order: with both the registry and the turns absent, the text
// names the registry. The lambda may capture by reference because with() calls it before
// returning, and with() holds shared pointers to the objects meanwhile.
Result<model::ChatReply> send_to_llm(Context& c, const chat::ChatTurnArgs& a) {
    return c.with<api::RestClient, chat::ClaudeSessionRegistry, chat::ChatTurns>(
        [&](api::RestClient& r, chat::ClaudeSessionRegistry& s, chat::ChatTurns& turns) {
            return send_to_llm(a, r, s, c.app, turns);
        });
}
// Archiving and its reverse share one argument record and one function, and differ in the flag
// alone.
Result<void> archive_conversation(Context& c, const ConversationIdArgs& a) {
    return chat::set_conversation_archived(c.app, a.id, true);
}
Result<void> unarchive_conversation(Context& c, const ConversationIdArgs& a) {
    return chat::set_conversation_archived(c.app, a.id, false);
}
Result<void> delete_conversation(Context& c, const ConversationIdArgs& a) {
    return chat::delete_conversation(c.app, a.id);
}
// Two levels of absence: a failed Result is an error, while a successful one may still hold an
// empty optional.
Result<std::optional<chat::Conversation>> get_conversation(Context& c, const ConversationIdArgs& a) {
    return chat::get_conversation(c.app, a.id);
}
Result<std::vector<model::ConversationSummary>> list_conversations(Context& c, const ListConversationsArgs& a) {
    return chat::list_conversations(c.app, a.archived);
}
Result<void> save_conversation(Context& c, const SaveConversationArgs& a) {
    return chat::save_conversation(c.app, a.conversation);
}
Result<void> set_conversation_name(Context& c, const SetConversationNameArgs& a) {
    return chat::set_conversation_name(c.app, a.id, a.name);
}
Result<void> set_conversation_session_id(Context& c, const SetConversationSessionIdArgs& a) {
    return chat::set_conversation_session_id(c.app, a.id, a.chat_session_id);
}

std::span<const Command> chat_commands() {
    // Static because the returned span points into the array. A handler's name may be overloaded,
    // as send_to_llm is: command() picks the overload taking a Context and one argument record, so
    // a second overload of that shape would make the entry ambiguous.
    static const Command list[] = {
        command("archive_conversation", Runs::Task, &archive_conversation),
        command("delete_conversation", Runs::Task, &delete_conversation),
        command("get_conversation", Runs::Task, &get_conversation),
        command("list_conversations", Runs::Task, &list_conversations),
        command("save_conversation", Runs::Task, &save_conversation),
        command("send_to_llm", Runs::Task, &send_to_llm),
        command("set_conversation_name", Runs::Task, &set_conversation_name),
        command("set_conversation_session_id", Runs::Task, &set_conversation_session_id),
        command("unarchive_conversation", Runs::Task, &unarchive_conversation),
    };
    return list;
}

}  // namespace kelo::commands
