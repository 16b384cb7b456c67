#pragma once
// The chat commands: send_to_llm and the conversations.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "chat/session_registry.h"
#include "chat/turn.h"
#include "core/result.h"
#include "framework/app.h"

namespace kelo::api {
class RestClient;
}

namespace kelo::commands {

// The raw arguments of send_to_llm, as the dispatcher checked them.
struct SendToLlmArgs {
    std::string user_message;
    std::string domain;
    nlohmann::json provider_config;
    std::optional<std::string> request_id;
    std::optional<nlohmann::json> attachments;
    std::optional<nlohmann::json> history;
    std::optional<std::string> conversation_id;
};

// -> ChatReply. The turn runs under a token of `turns`, so closing them ends
// its provider's run. `argument_error` turns a reader's message into the
// command's argument error text for that key.
Result<nlohmann::ordered_json> send_to_llm(
    const SendToLlmArgs& args, api::RestClient& client, chat::ClaudeSessionRegistry& sessions, fw::App& app,
    chat::ChatTurns& turns,
    const std::function<std::string(std::string_view key, std::string_view reason)>& argument_error);

// conversation (a Conversation) -> null
Result<nlohmann::ordered_json> save_conversation(
    const nlohmann::json& conversation, fw::App& app,
    const std::function<std::string(std::string_view key, std::string_view reason)>& argument_error);

}  // namespace kelo::commands
