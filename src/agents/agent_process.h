#pragma once
// Starting an agent's executable and the wording of its process failures.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "providers/config.h"

namespace kelo::agents {

// The operating system's reason inside a process error, without the final
// full stop, for the agents' own messages.
std::string reason(const platform::ProcError& error);

// How long an agent run may go without writing anything before it is taken
// for hung: its process group is killed and the run ends. Agents that print
// only at their end (Gemini's JSON, Copilot's silent mode) think through a
// hard question with tools within this; a hung one frees its thread and its
// processes soon after. Runs take it as a parameter, so tests use a short one.
inline constexpr std::chrono::milliseconds kAgentSilenceLimit = std::chrono::minutes(5);

// "5 minutos", "1 minuto", or whole seconds ("2 s") for a limit that is not
// a whole number of minutes.
std::string limit_text(std::chrono::milliseconds limit);

// The text of a run that an agent's silence or a cancel ended; none for any
// other process error (each run words those itself).
std::optional<std::string> run_stopped_text(const platform::ProcError& error, std::string_view agent_name,
                                            std::chrono::milliseconds silence_limit);

// `text` with the endpoint's token replaced, when there is an endpoint.
std::string redacted(const std::optional<providers::McpEndpoint>& mcp, std::string_view text);

// The full path of this running executable (the MCP bridge command).
std::optional<std::string> self_executable();

// The one-shot probes of an agent (--version, model lists, MCP registration):
// standard input /dev/null, both outputs collected, at most 30 seconds; the
// child is killed when the limit passes.
inline constexpr std::chrono::seconds kProbeLimit{30};
platform::ProcResult<platform::ChildOutput> run_probe(const std::string& program, std::vector<std::string> args,
                                                      const std::filesystem::path& cwd = {},
                                                      const CancelPtr& cancel = nullptr);

}  // namespace kelo::agents
