#include "agents/agent_process.h"

#include <unistd.h>

#include "chat/mcp_config.h"

namespace kelo::agents {

std::string reason(const platform::ProcError& error) {
    std::string text = error.message;
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string redacted(const std::optional<providers::McpEndpoint>& mcp, std::string_view text) {
    return mcp ? chat::redact_secret(*mcp, text) : std::string(text);
}

std::optional<std::string> self_executable() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

platform::ProcResult<platform::ChildOutput> run_probe(const std::string& program, std::vector<std::string> args,
                                                      const std::filesystem::path& cwd, const CancelPtr& cancel) {
    auto child =
        platform::ChildProcess::spawn({.program = program, .args = std::move(args), .cwd = cwd, .pipe_stdin = false});
    if (!child) return std::unexpected(child.error());
    return (*child)->communicate("", platform::deadline_in(kProbeLimit), cancel);
}

}  // namespace kelo::agents
