// Time from the start of a Claude Code chat run to its first streamed chunk,
// with a fake agent that answers at once, against starting the same fake
// directly with the same input and reading its first line. The difference is
// the run's preparation: the executable search, the private folders and the
// MCP configuration file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agents/claude_chat.h"
#include "platform/process.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The script is written on the first call and its path is kept for the whole process, so both
// benchmarks start the same file. It sits alone in a private folder, which main removes through
// parent_path().
const fs::path& fake_agent() {
    static const fs::path path = [] {
        // mkdtemp writes the final name over the six X in place, so the template must be a mutable
        // string.
        std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
        fs::path dir = ::mkdtemp(tmpl.data());
        fs::path p = dir / "claude";
        // The assistant line is printed before stdin is read, so the first line never waits for
        // the prompt. cat then holds the script until its stdin is closed, and only then comes the
        // result line. The temporary stream closes the file at the end of this statement, before
        // anything runs it.
        std::ofstream(p) << "#!/bin/sh\n"
                            "echo '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":"
                            "\"oi\"}]}}'\n"
                            "cat >/dev/null\n"
                            "echo '{\"type\":\"result\",\"result\":\"oi\"}'\n";
        ::chmod(p.c_str(), 0755);
        return p;
    }();
    return path;
}

const std::vector<kelo::providers::LlmMessage>& messages() {
    static const std::vector<kelo::providers::LlmMessage> m{{"user", std::string("qual foi o lucro de março?")}};
    return m;
}

void BM_AgentRunFirstChunk(benchmark::State& state) {
    kelo::agents::ClaudeCodeProvider provider(kelo::providers::McpEndpoint{"http://127.0.0.1:9/mcp", "tok-bench"},
                                              fake_agent().string(), std::nullopt);
    for (auto _ : state) {
        auto start = Clock::now();
        std::optional<Clock::time_point> first;
        kelo::providers::StreamCallback sink = [&](kelo::providers::StreamEvent e) {
            // Only the first chunk sets the time; later events leave it alone.
            if (!first && std::holds_alternative<kelo::providers::ChunkEvent>(e)) first = Clock::now();
        };
        // chat() runs to its end in each iteration, but what follows the first chunk is not
        // counted.
        auto r = provider.chat(messages(), std::nullopt, std::nullopt, &sink, std::nullopt, nullptr);
        // r.error() may be read only when r failed; a run that succeeded without a chunk has a
        // message of its own.
        if (!r || !first) {
            state.SkipWithError(r ? "no chunk" : r.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*first - start).count());
    }
}

void BM_DirectStartFirstLine(benchmark::State& state) {
    std::string prompt = kelo::providers::message_plain_text(messages().front().content);
    for (auto _ : state) {
        auto start = Clock::now();
        auto child = kelo::platform::ChildProcess::spawn(
            {.program = fake_agent().string(), .args = {"-p", "--output-format", "stream-json", "--verbose"}});
        if (!child) {
            state.SkipWithError(child.error().message.c_str());
            break;
        }
        (void)(*child)->write_stdin(prompt, kelo::platform::deadline_in(std::chrono::seconds(10)));
        (*child)->close_stdin();
        auto line = (*child)->out().read_line(kelo::platform::deadline_in(std::chrono::seconds(10)));
        // The clock is read before the checks and before communicate(), so the child's ending
        // stays out of the time.
        auto first = Clock::now();
        if (!line || !*line) {
            state.SkipWithError("no line");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        (void)(*child)->communicate("", kelo::platform::deadline_in(std::chrono::seconds(10)));
    }
}

// Manual time makes the library use the seconds given to SetIterationTime, here and for the
// two-second minimum, so the real run lasts longer.
BENCHMARK(BM_DirectStartFirstLine)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_AgentRunFirstChunk)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.times["BM_AgentRunFirstChunk"], bare = reporter.times["BM_DirectStartFirstLine"];
    std::printf(
        "Agent run to first chunk: %.1f us, direct start to first line: %.1f us: %.2fx (goal: at most 1.2x) %s\n",
        ours / 1000, bare / 1000, ours / bare, ours / bare <= 1.2 ? "OK" : "OVER");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    fs::remove_all(fake_agent().parent_path(), ec);
    benchmark::Shutdown();
    return 0;
}
