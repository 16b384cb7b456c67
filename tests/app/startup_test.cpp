#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "app/startup.h"
#include "fakes/source_tree.h"

using namespace kelo;

namespace {

struct Run {
    int code;
    std::string err;
};

// Runs the real executable with the given arguments and environment
// prefix (no display, so the application path ends at once).
Run run_exe(const std::string& env, const std::string& args, const std::string& unset = "") {
    std::string exe = kelo::test::binary_dir() + "/src/kelo-client";
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + unset + " XDG_DATA_HOME=$(mktemp -d) " + env + " " + exe +
                      " " + args + " 2>&1 >/dev/null </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 512> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ProcessEntry, BridgeModeNeedsItsSessionVariables) {
    const std::string no_session = "Ponte do Kelo sem sessão: só funciona dentro do chat do app.\n";
    auto missing = run_exe("", "--agy-mcp-bridge", "-u KELO_AGY_MCP_URL -u KELO_AGY_MCP_TOKEN");
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, no_session);
    auto empty_token = run_exe("KELO_AGY_MCP_URL=https://x KELO_AGY_MCP_TOKEN=", "--agy-mcp-bridge extra args");
    EXPECT_EQ(empty_token.code, 2);
    EXPECT_EQ(empty_token.err, no_session);
    // With both set it relays until its input ends (at once here): exit 0, nothing said.
    auto both = run_exe("KELO_AGY_MCP_URL=https://x KELO_AGY_MCP_TOKEN=t", "--agy-mcp-bridge");
    EXPECT_EQ(both.code, 0);
    EXPECT_EQ(both.err, "");
}

TEST(ProcessEntry, AnythingElseStartsTheApplication) {
    // Without a display the application path fails fatally, with one line.
    for (const char* args : {"", "--AGY-MCP-BRIDGE", "--agy-mcp-bridge=1", "x --agy-mcp-bridge"}) {
        auto r = run_exe("KELO_AGY_MCP_URL=https://x KELO_AGY_MCP_TOKEN=t", args);
        EXPECT_EQ(r.code, 101) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    }
}

}  // namespace
