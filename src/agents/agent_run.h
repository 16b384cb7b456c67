#pragma once
// One run of an agent's executable, whatever the road (the chat of Codex,
// Gemini, Copilot and Antigravity, Claude Code's streamed chat, the
// tool-less text runs): the program found, its arguments built from the
// agent's catalogue entry, one communicate() that writes the input while it
// collects both outputs, and one classifier that words every process
// failure as the road words it. What one agent adds (Gemini's home, Codex's
// overrides and token, the bridge's endpoint, how the answer is read) the
// callers hand in as the run's arguments, environment, folder and output
// sink, and read back from its output.
#include <chrono>
#include <filesystem>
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

namespace kelo::agents {

// How a road words its failures. Placeholders: {name} the agent's name,
// {binary} its executable's base name, {reason} the system's reason (no
// final full stop), {seconds} the run's time limit.
struct RunWording {
    std::string_view not_found;
    std::string_view start_failed;
    std::string_view wait_failed;
    std::string_view timed_out;
};

// The chat of the catalogue agents: a failure to wait reads as one to start.
extern const RunWording kChatWording;
// Claude Code's chat: as the chat, but a failure to wait is worded apart.
extern const RunWording kClaudeChatWording;
// The tool-less text runs of the mail assistant and of Antigravity's chat.
extern const RunWording kTextWording;

// The argument list of a catalogue agent comes from one of its two lists.
enum class Road {
    Chat,  // args_with_mcp and prompt_flag_with_mcp; the model passed unchanged when not empty
    Text,  // args_no_tools and prompt_flag_no_tools; the model trimmed, left out when blank
};

// What a run adds to the catalogue's list.
struct ArgParts {
    std::string out_path;               // replaces "{out}"
    std::vector<std::string> extra;     // right after the list
    std::optional<std::string> policy;  // "--policy" and this path
    std::optional<std::string> model;   // "--model" and this model
};

// The catalogue's list of `road` with "{out}" replaced, the extra
// arguments, "--policy" and its path, "--model" and the model, and last the
// road's prompt flag with an empty argument, or "-" without a flag: the
// prompt itself always travels on standard input (an argument is capped at
// 128 KiB and visible to every local user). Empty for an agent without a
// list for `road`.
std::vector<std::string> agent_args(const model::CliProviderInfo& info, Road road, const ArgParts& parts);

// The executable of `info` (configured path, cache, search), or the road's
// not-found text.
Result<std::string> find_agent(const model::CliProviderInfo& info, const std::optional<std::string>& cli_path,
                               const RunWording& wording);

// One run. `spawn` has the program, arguments, environment, folder and
// silence limit; its standard input is a pipe that gets `input`.
struct AgentRun {
    const model::CliProviderInfo& info;
    const RunWording& wording;
    platform::SpawnOptions spawn;
    std::string input;
    std::optional<std::chrono::seconds> limit;  // none: as long as the agent runs
    // When given, standard output goes here as it arrives instead of into
    // the result (Claude Code's stream of lines).
    platform::OutputSink on_out;
};

// Starts the run and collects it; the child is gone when this returns. The
// failures are the road's texts: the start's, the time limit's, the
// silence's and the cancel's (agent_process.h), else the wait's.
Result<platform::ChildOutput> run_agent(AgentRun run, const CancelPtr& cancel);

// The text of a process failure of `run` once it was started.
std::string run_failure_text(const platform::ProcError& error, const AgentRun& run);

}  // namespace kelo::agents
