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
