#include "commands/chat.h"

#include "chat/conversations.h"
#include "chat/turn.h"
#include "providers/config.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> send_to_llm(
    const SendToLlmArgs& a, api::RestClient& client, chat::ClaudeSessionRegistry& sessions, fw::App& app,
    chat::ChatTurns& turns,
    const std::function<std::string(std::string_view key, std::string_view reason)>& argument_error) {
    chat::ChatTurnArgs turn;
    auto config = providers::read_provider_config(a.provider_config);
    if (!config) return fail(argument_error("providerConfig", config.error()));
    auto attachments = chat::read_attachments(a.attachments);
    if (!attachments) return fail(argument_error("attachments", attachments.error()));
    auto history = chat::read_history(a.history);
    if (!history) return fail(argument_error("history", history.error()));
    turn.user_message = a.user_message;
    turn.domain = a.domain;
    turn.provider_config = std::move(*config);
    turn.request_id = a.request_id;
    turn.attachments = std::move(*attachments);
    turn.history = std::move(*history);
    turn.conversation_id = a.conversation_id;
    auto running = turns.begin();
    auto reply = chat::run_chat_turn(turn, {client, app, sessions, {}, running.token()});
    if (!reply) return fail(reply.error());
    return model::chat_reply_to_json(*reply);
}

Result<nlohmann::ordered_json> save_conversation(
    const nlohmann::json& conversation, fw::App& app,
    const std::function<std::string(std::string_view key, std::string_view reason)>& argument_error) {
    auto c = chat::read_conversation(conversation);
    if (!c) return fail(argument_error("conversation", c.error()));
    return chat::save_conversation(app, std::move(*c));
}

}  // namespace kelo::commands
