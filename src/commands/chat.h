#pragma once
// The chat commands: send_to_llm and the conversations.
#include <optional>
#include <string>

#include "chat/session_registry.h"
#include "chat/turn.h"
#include "core/result.h"
#include "framework/app.h"
#include "model/chat_results.h"

namespace kelo::api {
class RestClient;
}

namespace kelo::commands {

// The turn runs under a token of `turns`, so closing them ends its
// provider's run.
Result<model::ChatReply> send_to_llm(const chat::ChatTurnArgs& turn, api::RestClient& client,
                                     chat::ClaudeSessionRegistry& sessions, fw::App& app, chat::ChatTurns& turns);

}  // namespace kelo::commands
