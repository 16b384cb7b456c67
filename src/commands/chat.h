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

// -> ChatReply. The turn runs under a token of `turns`, so closing them ends
// its provider's run.
Result<nlohmann::ordered_json> send_to_llm(const chat::ChatTurnArgs& turn, api::RestClient& client,
                                           chat::ClaudeSessionRegistry& sessions, fw::App& app, chat::ChatTurns& turns);

}  // namespace kelo::commands
