#pragma once
// One chat turn (send_to_llm): the back end prepares the prompt and tools of
// the active domain, the chosen provider answers, every tool it asks for
// runs through the back end and goes back to it, and the last answer is the
// reply. Streamed text, tool activity and token counts reach the page as
// chat events (events.h) while it runs.
//
// Blocking: run it on a worker-pool task. Everything inside one turn is
// sequential; several turns may run at once and share only the RestClient
// and the session registry.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat/events.h"
#include "chat/input.h"
#include "chat/session_registry.h"
#include "core/cancel.h"
#include "core/result.h"
#include "json/schema.h"
#include "providers/config.h"
#include "providers/provider.h"

namespace kelo::api {
class RestClient;
}
namespace kelo::fw {
class App;
}

namespace kelo::chat {

// The most tool calls a turn starts a new tool cycle under.
inline constexpr std::uint64_t kToolCallLimit = 20;

struct ChatTurnArgs {
    std::string user_message;
    std::string domain;
    providers::ProviderConfig provider_config;
    std::optional<std::string> request_id;  // without it no event is emitted
    std::vector<Attachment> attachments;
    std::vector<HistoryMsg> history;
    std::optional<std::string> conversation_id;
};

// The arguments of send_to_llm, by the page's keys.
constexpr auto json_record(json::Tag<ChatTurnArgs>) {
    using A = ChatTurnArgs;
    return json::record<A>(
        "ChatTurnArgs", json::field("userMessage", &A::user_message), json::field("domain", &A::domain),
        json::field("providerConfig", &A::provider_config), json::field("requestId", &A::request_id),
        json::defaulted("attachments", &A::attachments).null_as_default(),
        json::defaulted("history", &A::history).null_as_default(), json::field("conversationId", &A::conversation_id));
}

// The back end's answer to GET /app/prepare.
struct PrepareResponse {
    std::string system_prompt;
    std::vector<providers::ToolDef> tools;
};
// The back end's answer to GET /app/execute-tool.
struct ExecuteToolResponse {
    std::string status;  // "ok" and nothing else is success
    std::string tool_call_id;
    std::optional<std::string> error;
    nlohmann::json result;
};

constexpr auto json_record(json::Tag<PrepareResponse>) {
    return json::record<PrepareResponse>("PrepareResponse",
                                         json::field("system_prompt", &PrepareResponse::system_prompt),
                                         json::defaulted("tools", &PrepareResponse::tools));
}
constexpr auto json_record(json::Tag<ExecuteToolResponse>) {
    return json::record<ExecuteToolResponse>("ExecuteToolResponse", json::field("status", &ExecuteToolResponse::status),
                                             json::field("tool_call_id", &ExecuteToolResponse::tool_call_id),
                                             json::field("error", &ExecuteToolResponse::error),
                                             json::defaulted("result", &ExecuteToolResponse::result));
}

// The prompt used when the back end could not prepare the turn.
std::string fallback_prompt(std::string_view domain);

// Builds the provider of a turn; create_provider() unless a test gives
// another.
using ProviderFactory = std::function<Result<std::unique_ptr<providers::LlmProvider>>(
    const providers::ProviderConfig&, std::optional<providers::McpEndpoint>)>;

struct ChatTurnDeps {
    const api::RestClient& client;
    fw::App& app;
    ClaudeSessionRegistry& sessions;
    ProviderFactory make_provider;  // empty: providers::create_provider
    CancelPtr cancel;               // ends the provider's run when it fires; may be null
};

// The chat turns in progress, each with a cancel token of its own. When the
// window goes away, close() cancels them all (an agent's run then ends and
// its processes are killed) and waits a bounded time for them to finish, so
// that no agent outlives the application.
class ChatTurns {
public:
    // One turn's hold on its token, from its start to its end.
    class Running {
    public:
        Running(ChatTurns& turns, CancelPtr token) : turns_(&turns), token_(std::move(token)) {}
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        const CancelPtr& token() const { return token_; }

    private:
        ChatTurns* turns_;
        CancelPtr token_;
    };

    // The token of a turn that starts now; already cancelled after close().
    Running begin();
    // Cancels every turn in progress and every later one, then waits up to
    // `limit` for the running ones to end; false when some still run.
    bool close(std::chrono::milliseconds limit);

private:
    void end(const CancelPtr& token);

    std::mutex mu_;
    std::condition_variable ended_;
    std::set<CancelPtr> running_;
    bool closed_ = false;
};

// The reply, or the text of the step that failed: building the provider
// (nothing sent, nothing emitted) or a provider answer (events already
// emitted stay, no "chat:done", the registry is left alone). A failed
// preparation is logged and the turn goes on with fallback_prompt() and no
// tools; a failed tool goes back to the model as its result.
Result<ChatReply> run_chat_turn(const ChatTurnArgs& args, const ChatTurnDeps& deps);

}  // namespace kelo::chat
