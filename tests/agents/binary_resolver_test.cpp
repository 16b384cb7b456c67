/*
 * Checks how an agent's name becomes a program path: a configured path is taken or refused by
 * itself, otherwise the search goes through PATH and the known install folders, and its find is
 * cached. The tests plant small scripts in a sandbox and move PATH, HOME and the npm prefix to
 * steer the search. The cache outlives a single lookup, so it has to be forgotten before a lookup
 * that should search again.
 */
#include "agents/binary_resolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_env.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;

// The mode is set explicitly because a newly written file has no executable bit.
fs::path make_program(const fs::path& p, bool executable = true) {
    test::put(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
}

TEST(BinaryResolver, ConfiguredPathIsUsedAloneAndNeverCached) {
    test::AgentEnv env;
    auto mine = make_program(env.root() / "mine" / "codex");
    make_program(env.root() / "not-exec", false);
    fs::create_directories(env.root() / "folder");
    struct Case {
        std::string configured;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases{
        {"  " + mine.string() + "\t", mine.string()},                     // trimmed
        {(env.root() / "missing").string(), std::nullopt},                // names nothing: no search either
        {(env.root() / "not-exec").string(), std::nullopt},               // not executable
        {(env.root() / "folder").string(), std::nullopt},                 // a folder is no program
        {"   ", (fs::path(test::fake_agents_dir()) / "codex").string()},  // blank: the search runs
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.configured);
        forget_catalogue_binaries();
        EXPECT_EQ(resolve_cli_binary("codex", c.configured), c.want);
    }
    // The blank case above left the fake codex in the cache, so it is emptied before checking that
    // a configured path adds nothing.
    forget_catalogue_binaries();
    (void)resolve_cli_binary("codex", mine.string());
    EXPECT_EQ(binary_cache().lookup("codex"), std::nullopt);
}

TEST(BinaryResolver, KnownFoldersInOrderAfterPath) {
    test::AgentEnv env;
    // This folder does not exist, so no program can be found through PATH.
    env.env().set("PATH", (env.root() / "empty-path").string());
    env.env().set("NPM_CONFIG_PREFIX", (env.root() / "prefix").string());
    auto h = env.home();
    fs::create_directories(h / ".local/bin/gemini");  // a folder of that name is skipped
    make_program(h / ".local/bin/copilot", false);    // so is a file that cannot run
    make_program(h / ".npm-global/bin/copilot");
    make_program(env.root() / "prefix/bin/gemini");
    make_program(h / ".nvm/versions/node/v18.0.0/bin/agy");
    make_program(h / ".nvm/versions/node/v20.1.0/bin/agy");
    EXPECT_EQ(find_in_known_dirs("copilot"), (h / ".npm-global/bin/copilot").string());
    EXPECT_EQ(find_in_known_dirs("gemini"), (env.root() / "prefix/bin/gemini").string());
    // With two Node versions installed, v20.1.0 wins over v18.0.0.
    EXPECT_EQ(find_in_known_dirs("agy"), (h / ".nvm/versions/node/v20.1.0/bin/agy").string());
    EXPECT_EQ(find_in_known_dirs("kelo-no-such-agent"), std::nullopt);
    // A name with a slash is refused; joined to /usr/bin it would otherwise lead to the system's
    // shell.
    EXPECT_EQ(find_in_known_dirs("../bin/sh"), std::nullopt);

    // Without HOME the folders below it drop out, which leaves the npm prefix first.
    env.env().unset("HOME");
    auto dirs = known_install_dirs();
    EXPECT_EQ(dirs.front(), env.root() / "prefix/bin");
    EXPECT_EQ(dirs.back(), fs::path("/usr/bin"));
}

TEST(BinaryResolver, CacheHoldsAFoundPathUntilForgotten) {
    test::AgentEnv env;
    auto dir = env.root() / "bin";
    env.env().set("PATH", dir.string());
    auto prog = make_program(dir / "claude");
    EXPECT_EQ(resolve_cli_binary("claude", std::nullopt), prog.string());
    fs::remove(prog);
    EXPECT_EQ(resolve_cli_binary("claude", std::nullopt), prog.string());  // not checked again
    forget_catalogue_binaries();
    EXPECT_EQ(resolve_cli_binary("claude", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kelo::agents
