#pragma once
// Runs without tools: one answer for one system text and one user text, from
// Claude Code's text mode, another agent started with its tool-less
// arguments, or an HTTP provider (the mail assistant's completion).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/agent_process.h"
#include "core/cancel.h"
#include "core/result.h"
#include "model/cli_providers.h"
#include "platform/process.h"
#include "providers/config.h"

namespace kelo::agents {

inline constexpr std::chrono::seconds kTextRunLimit{120};

std::vector<std::string> claude_text_args(std::string_view system, const std::optional<std::string>& model);
Result<std::string> parse_claude_text_result(std::string_view stdout_text);

// The tool-less argument list of `info`: "{out}" replaced by `out_path`,
// then "--policy" and the policy path, "--model" and the trimmed model when
// not blank, and the prompt flag with an empty argument (or "-"). The prompt
// itself always goes to standard input.
std::vector<std::string> cli_text_args(const model::CliProviderInfo& info, const std::optional<std::string>& model,
                                       const std::string& out_path, const std::optional<std::string>& policy_path);

// "{system}\n\n---\n\n{prompt}" when the system text is not blank.
std::string join_system_prompt(std::string_view system, std::string_view prompt);

// "Não consegui enviar o texto ao {} ({})." for a failed write, else none.
std::optional<std::string> stdin_write_error(const std::optional<platform::ProcError>& write_error,
                                             std::string_view name);

// One tool-less agent run (not Claude Code). `extra_env` is added to the
// child's environment (the Antigravity chat gives the bridge's endpoint).
// The run ends at `limit`, or earlier when the agent writes nothing for
// `silence`.
struct AgentTextRun {
    const model::CliProviderInfo& info;
    std::optional<std::string> model;
    std::optional<std::string> cli_path;
    std::string system;
    std::string user_text;
    std::chrono::seconds limit = kTextRunLimit;
    std::chrono::milliseconds silence = kAgentSilenceLimit;
    std::vector<std::pair<std::string, std::string>> extra_env;
};
Result<std::string> run_agent_text(const AgentTextRun& run, const CancelPtr& cancel);

Result<std::string> run_claude_text(const providers::ProviderConfig& settings, std::string_view system,
                                    std::string_view user_text, const CancelPtr& cancel);

// The whole completion: Claude Code, another catalogue agent, or the HTTP
// provider (temperature 0.2, retried once without it when the error names
// the temperature).
Result<std::string> complete_text(providers::ProviderConfig settings, std::string_view system,
                                  std::string_view user_text, const CancelPtr& cancel);

}  // namespace kelo::agents
