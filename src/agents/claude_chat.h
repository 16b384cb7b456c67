#pragma once
// The Claude Code agent as a chat provider: one agent run per turn, the
// prompt on standard input, its stream of JSON lines turned into stream
// events while it runs, and the agent's session resumed on later turns.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agents/agent_process.h"
#include "core/result.h"
#include "model/cli_providers.h"
#include "providers/config.h"
#include "providers/provider.h"

namespace kelo::agents {

// Claude Code's entry of the agents' catalogue.
const model::CliProviderInfo& claude_code_info();

// The prompt that carries a conversation: one message alone as its plain
// text; more as the earlier user and assistant messages in a compact JSON
// array ({"content","role"}) under "Histórico da conversa (JSON):", then
// "Mensagem atual do usuário:" and the last message. "No messages" for none.
Result<std::string> history_prompt(std::span<const providers::LlmMessage> messages);

// The state of one run's output, fed one line at a time. Events go to the
// sink (when given) with the endpoint's token redacted; streamed text keeps
// back a tail that could begin the token until the next text shows it is
// not, so a token split over two chunks never gets out.
class ClaudeStreamReader {
public:
    ClaudeStreamReader(const providers::StreamCallback* sink, std::optional<providers::McpEndpoint> mcp)
        : sink_(sink), mcp_(std::move(mcp)) {}

    void handle_line(std::string_view line);
    // Sends the text held back (at the end of the output).
    void finish();

    const std::string& answer() const { return answer_; }
    const std::string& session_id() const { return session_id_; }
    std::optional<providers::TokenUsage> usage() const;

private:
    void emit(providers::StreamEvent event) const;
    void emit_text(std::string_view delta);
    std::string filter(std::string_view text) const;
    void handle_assistant(const nlohmann::json& message);
    void handle_user(const nlohmann::json& message);
    void handle_result(const nlohmann::json& result);

    const providers::StreamCallback* sink_;
    std::optional<providers::McpEndpoint> mcp_;
    std::string held_;
    std::string answer_;
    std::string session_id_;
    std::uint32_t max_in_ = 0;
    std::uint32_t max_out_ = 0;
    std::map<std::string, std::string> tool_names_by_id_;
};

// The built-in tools a Claude run never gets (the text run disallows Read
// too; the chat run limits Read to the turns' attachment folders).
inline constexpr std::string_view kClaudeDisallowedBase =
    "Bash,BashOutput,KillShell,Edit,MultiEdit,Write,NotebookEdit,WebFetch,WebSearch,Glob,Grep,Task,Agent,TodoWrite,"
    "Skill,SlashCommand";

class ClaudeCodeProvider : public providers::LlmProvider {
public:
    // `silence`: how long the agent may write nothing before its run ends.
    ClaudeCodeProvider(std::optional<providers::McpEndpoint> mcp, std::optional<std::string> cli_path,
                       std::optional<std::string> model, std::chrono::milliseconds silence = kAgentSilenceLimit)
        : mcp_(std::move(mcp)), cli_path_(std::move(cli_path)), model_(std::move(model)), silence_(silence) {}

    std::string_view name() const override { return "Claude Code"; }
    bool supports_tools() const override { return false; }
    bool supports_streaming() const override { return true; }

    Result<providers::ChatResult> chat(std::span<const providers::LlmMessage> messages,
                                       const std::optional<std::string>& system,
                                       std::optional<std::span<const providers::ToolDef>> tools,
                                       const providers::StreamCallback* on_event,
                                       const std::optional<std::string>& resume_session_id,
                                       const CancelPtr& cancel) const override;

    // The arguments of a run (the prompt goes to standard input); the MCP
    // configuration is the path of its private file.
    std::vector<std::string> arguments(const std::optional<std::string>& mcp_config_path,
                                       const std::optional<std::string>& resume_session_id,
                                       const std::optional<std::string>& system) const;

private:
    std::optional<providers::McpEndpoint> mcp_;
    std::optional<std::string> cli_path_;
    std::optional<std::string> model_;
    std::chrono::milliseconds silence_;
};

}  // namespace kelo::agents
