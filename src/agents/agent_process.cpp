/*
 * Runs an agent's executable for a short probe and words process failures for the agents'
 * messages. run_probe spawns the child and collects its output under one deadline; the error it
 * returns is passed on unchanged, and callers turn it into text with reason.
 */
#include "agents/agent_process.h"

#include <unistd.h>
#include <fmt/format.h>

#include "chat/mcp_config.h"

namespace kelo::agents {

std::string reason(const platform::ProcError& error) {
    std::string text = error.message;
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string limit_text(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    // 300000 ms gives "5 minutos"; 90 s is no whole number of minutes and gives "90 s". The first
    // test keeps zero, which also divides evenly, from reading as "0 minutos".
    if (limit >= minutes(1) && limit % minutes(1) == milliseconds::zero()) {
        auto n = duration_cast<minutes>(limit).count();
        return fmt::format("{} {}", n, n == 1 ? "minuto" : "minutos");
    }
    // Rounds up, so 1500 ms reads as "2 s" and 200 ms as "1 s", not "0 s".
    return fmt::format("{} s", ceil<seconds>(limit).count());
}

std::optional<std::string> run_stopped_text(const platform::ProcError& error, std::string_view agent_name,
                                            std::chrono::milliseconds silence_limit) {
    using Kind = platform::ProcError::Kind;
    if (error.kind == Kind::Silent)
        return fmt::format("O {} parou de responder: ficou {} sem dar nenhum sinal e foi encerrado.", agent_name,
                           limit_text(silence_limit));
    if (error.kind == Kind::Cancelled)
        return fmt::format("A execução do {} foi interrompida antes do fim.", agent_name);
    return std::nullopt;
}

std::string redacted(const std::optional<providers::McpEndpoint>& mcp, std::string_view text) {
    return mcp ? chat::redact_secret(*mcp, text) : std::string(text);
}

std::optional<std::string> self_executable() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink cuts a long path without an error, so a result that fills the buffer is refused: at
    // most 4095 bytes pass.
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
