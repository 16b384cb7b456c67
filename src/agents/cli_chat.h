#pragma once
// Codex, Gemini CLI, Copilot CLI and Antigravity as chat providers: one run
// per turn, the whole answer at its end (nothing streams), no session kept.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_process.h"
#include "model/cli_providers.h"
#include "providers/config.h"
#include "providers/provider.h"

namespace kelo::agents {

// The Codex text for a model its account refuses; without a model (Codex
// refused its own default) the text asks the user to choose one.
std::string codex_model_rejected(const std::optional<std::string>& model);

// The configuration overrides every Codex chat run gets ("-c" each).
extern const std::vector<std::string> kCodexOverrides;

inline constexpr std::chrono::seconds kAntigravityChatLimit{600};

class CliAgentProvider : public providers::LlmProvider {
public:
    // `silence`: how long the agent may write nothing before its run ends.
    CliAgentProvider(const model::CliProviderInfo& info, std::optional<std::string> cli_path,
                     std::optional<std::string> model, std::optional<providers::McpEndpoint> mcp,
                     std::chrono::milliseconds silence = kAgentSilenceLimit)
        : info_(info),
          cli_path_(std::move(cli_path)),
          model_(std::move(model)),
          mcp_(std::move(mcp)),
          silence_(silence) {}

    std::string_view name() const override { return info_.name; }
    bool supports_tools() const override { return false; }
    bool supports_streaming() const override { return false; }

    Result<providers::ChatResult> chat(std::span<const providers::LlmMessage> messages,
                                       const std::optional<std::string>& system,
                                       std::optional<std::span<const providers::ToolDef>> tools,
                                       const providers::StreamCallback* on_event,
                                       const std::optional<std::string>& resume_session_id,
                                       const CancelPtr& cancel) const override;

private:
    Result<std::string> answer_directly(std::span<const providers::LlmMessage> messages,
                                        const std::optional<std::string>& system, const CancelPtr& cancel) const;
    Result<std::string> answer_through_antigravity(std::span<const providers::LlmMessage> messages,
                                                   const std::optional<std::string>& system,
                                                   const CancelPtr& cancel) const;

    const model::CliProviderInfo& info_;
    std::optional<std::string> cli_path_;
    std::optional<std::string> model_;
    std::optional<providers::McpEndpoint> mcp_;
    std::chrono::milliseconds silence_;
};

}  // namespace kelo::agents
