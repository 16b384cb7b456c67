#pragma once
// A sandbox for agent runs: a temporary HOME, a private runtime folder, PATH
// pointing at the fake agents of tests/fakes/agents, and the file where the
// fakes record what they received.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/binary_resolver.h"
#include "fakes/scoped_env.h"
#include "fakes/source_tree.h"
#include "fakes/wait.h"
#include "model/cli_providers.h"
#include "providers/config.h"

namespace kelo::test {

// The bridge endpoint handed to the agents under test (nothing listens there).
inline const providers::McpEndpoint kMcpEndpoint{"http://127.0.0.1:9/mcp", "tok-SECRET-123"};

inline std::string fake_agents_dir() { return source_dir() + "/tests/fakes/agents"; }

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class AgentEnv {
public:
    AgentEnv() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelo-agents-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(runtime());
        ::chmod(runtime().c_str(), 0700);
        env_.set("HOME", home().string())
            .set("XDG_RUNTIME_DIR", runtime().string())
            .set("PATH", fake_agents_dir() + ":/usr/bin:/bin")
            .set("KELO_FAKE_RECORD", record_file().string())
            .unset("KELO_FAKE_MODE")
            .unset("KELO_FAKE_REPLY")
            .unset("GEMINI_CLI_HOME")
            .unset("NVM_BIN")
            .unset("NPM_CONFIG_PREFIX");
        agents::forget_catalogue_binaries();
    }
    ~AgentEnv() {
        agents::forget_catalogue_binaries();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    AgentEnv(const AgentEnv&) = delete;
    AgentEnv& operator=(const AgentEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path runtime() const { return root_ / "run"; }
    std::filesystem::path record_file() const { return root_ / "record.jsonl"; }
    ScopedEnv& env() { return env_; }
    void mode(const std::string& m) { env_.set("KELO_FAKE_MODE", m); }
    void reply(const std::string& r) { env_.set("KELO_FAKE_REPLY", r); }

    // One JSON object per run of a fake: name, argv, env, cwd, stdin, files.
    std::vector<nlohmann::json> runs() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(record_file());
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    nlohmann::json last_run() const {
        auto all = runs();
        return all.empty() ? nlohmann::json() : all.back();
    }
    // The private folders a run left behind under the runtime folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(runtime() / "kelo-client", ec)) {
            auto name = e.path().filename().string();
            if (name != "claude-code-session") out.push_back(name);
        }
        return out;
    }

private:
    std::filesystem::path root_;
    ScopedEnv env_;
};

// The state letter of /proc/<pid>/stat; 0 when there is no such process.
inline char process_state(pid_t pid) {
    std::string stat = slurp(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True once `pid` is gone or a zombie (dead, left for init to reap), waited
// for up to 10 seconds.
inline ::testing::AssertionResult dies_soon(pid_t pid) {
    return wait_until("process " + std::to_string(pid) + " to end", std::chrono::seconds(10),
                      [pid] { return process_state(pid) == 0 || process_state(pid) == 'Z'; });
}

// The catalogue's list of the agent for a chat (or a tool-less run), as the
// agent gets it: "{out}" replaced by `out`.
inline std::vector<std::string> catalogue_list(std::string_view id, bool chat, const std::string& out = "") {
    const auto& info = *model::cli_provider_by_id(id);
    std::vector<std::string> list;
    for (auto a : chat ? *info.args_with_mcp : *info.args_no_tools)
        list.emplace_back(a == model::kOutPlaceholder ? std::string_view(out) : a);
    return list;
}

// The first `n` arguments (all of them when there are fewer).
inline std::vector<std::string> head(const std::vector<std::string>& argv, std::size_t n) {
    return {argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(std::min(n, argv.size()))};
}

// Whether `argv` holds `pin` as consecutive arguments.
inline bool holds(const std::vector<std::string>& argv, const std::vector<std::string>& pin) {
    return std::search(argv.begin(), argv.end(), pin.begin(), pin.end()) != argv.end();
}

// The argument after the first `flag`, or "<missing>".
inline std::string arg_after(const std::vector<std::string>& argv, std::string_view flag) {
    auto it = std::find(argv.begin(), argv.end(), flag);
    return it == argv.end() || it + 1 == argv.end() ? std::string("<missing>") : *(it + 1);
}

// The record of a fake in "hang" mode (with its process id and its own
// child's), once it is written whole; none when it is not within 20 seconds.
inline std::optional<nlohmann::json> wait_for_hang_record(const AgentEnv& env) {
    std::optional<nlohmann::json> record;
    (void)wait_until("the hanging fake's record", std::chrono::seconds(20), [&] {
        std::string text = slurp(env.record_file());
        if (text.empty() || text.back() != '\n') return false;
        auto run = nlohmann::json::parse(text.substr(text.rfind('\n', text.size() - 2) + 1), nullptr, false);
        if (!run.is_object() || !run.contains("child_pid")) return false;
        record = std::move(run);
        return true;
    });
    return record;
}

}  // namespace kelo::test
