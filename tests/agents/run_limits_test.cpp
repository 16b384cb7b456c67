// Agent runs that hang: the silence limit and a cancelled turn end them, and
// the agent's whole process group goes with them.
#include <signal.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agent_env.h"
#include "agents/claude_chat.h"
#include "agents/cli_chat.h"
#include "agents/text_run.h"

namespace kelo::agents {
namespace {

using namespace std::chrono_literals;
using namespace providers;
using nlohmann::json;
namespace fs = std::filesystem;

// The bridge already registered and the rule already granted: the chat runs
// the agent at once, with no registration command.
void antigravity_ready(const test::AgentEnv& env) {
    // nlohmann::json turns a braced list of pairs that start with a string into an object, and
    // {"--agy-mcp-bridge"} into an array of one. The command has to be this very executable,
    // because a "kelo-api" server with another command is refused.
    json servers{
        {"mcpServers",
         {{"kelo-api", {{"command", fs::read_symlink("/proc/self/exe").string()}, {"args", {"--agy-mcp-bridge"}}}}}}};
    test::put(env.home() / ".gemini/config/mcp_config.json", servers.dump());
    test::put(env.home() / ".gemini/antigravity-cli/settings.json",
              R"j({"permissions":{"allow":["mcp(kelo-api/finance_dre)"]}})j");
}

using Run = std::function<Result<std::string>(const CancelPtr&, std::chrono::milliseconds silence)>;

// Reduces a chat to its text or its error, so that chats and plain text runs fit the same Run
// signature and the same checks.
Result<std::string> chat_text(const LlmProvider& p, const CancelPtr& cancel) {
    std::vector<LlmMessage> msgs{{"user", std::string("oi")}};
    auto r = p.chat(msgs, std::string("sys"), std::nullopt, nullptr, std::nullopt, cancel);
    if (!r) return fail(r.error());
    return r->text;
}

// The endpoint is passed only to agents whose catalogue entry uses MCP. The lambda keeps the id
// pointer, so the id must outlive it; the callers pass string literals.
Run cli_chat(const char* id) {
    return [id](const CancelPtr& cancel, std::chrono::milliseconds silence) {
        const auto& info = *model::cli_provider_by_id(id);
        std::optional<McpEndpoint> mcp;
        if (info.uses_mcp) mcp = test::kMcpEndpoint;
        return chat_text(CliAgentProvider(info, std::nullopt, std::nullopt, mcp, silence), cancel);
    };
}

struct HangCase {
    const char* what;
    const char* name;  // the agent's name in the texts
    Run run;
};

// Claude Code has its own provider class and the text run has no provider at all, so those two are
// written out; the others go through cli_chat.
std::vector<HangCase> hang_cases() {
    return {
        {"Claude Code chat", "Claude Code",
         [](const CancelPtr& cancel, std::chrono::milliseconds silence) {
             return chat_text(ClaudeCodeProvider(test::kMcpEndpoint, std::nullopt, std::nullopt, silence), cancel);
         }},
        {"Codex chat", "Codex", cli_chat("codex")},
        {"Gemini chat", "Gemini", cli_chat("gemini")},
        {"Copilot chat", "Copilot", cli_chat("copilot")},
        {"Antigravity chat", "Antigravity", cli_chat("antigravity")},
        {"Codex text run", "Codex",
         [](const CancelPtr& cancel, std::chrono::milliseconds silence) {
             return run_agent_text({.info = *model::cli_provider_by_id("codex"), .silence = silence}, cancel);
         }},
    };
}

TEST(AgentRunLimits, ASilentAgentIsEndedWithItsWholeGroup) {
    // Long enough for the fake to start and record itself, short for a test.
    constexpr auto silence = 3s;
    for (auto& c : hang_cases()) {
        SCOPED_TRACE(c.what);
        test::AgentEnv env;
        antigravity_ready(env);
        env.mode("hang");
        // With no cancel token, only the silence limit can end this run.
        auto r = c.run(nullptr, silence);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  fmt::format("O {} parou de responder: ficou 3 s sem dar nenhum sinal e foi encerrado.", c.name));
        auto run = test::wait_for_hang_record(env);
        ASSERT_TRUE(run) << "waited for the fake agent's record";
        EXPECT_TRUE(test::dies_soon((*run)["pid"])) << "waited for the agent to die";
        // The agent's child is checked by its own pid, because ending just the agent would leave
        // it running.
        EXPECT_TRUE(test::dies_soon((*run)["child_pid"])) << "waited for the agent's own child to die";
        EXPECT_TRUE(env.leftovers().empty());
    }
}

TEST(AgentRunLimits, ACancelledTurnEndsTheRunWithItsWholeGroup) {
    for (auto& c : hang_cases()) {
        SCOPED_TRACE(c.what);
        test::AgentEnv env;
        antigravity_ready(env);
        env.mode("hang");
        auto token = CancelToken::make();
        // The run blocks until the agent ends, so it needs its own thread for this one to cancel
        // it. The full silence limit of five minutes is far beyond the 20 s wait below, so silence
        // cannot be what ends the run.
        auto result = std::async(std::launch::async, [&] { return c.run(token, kAgentSilenceLimit); });
        // The cancel must wait for this record: it shows that the agent has started, and it holds
        // the pids needed below.
        auto run = test::wait_for_hang_record(env);
        ASSERT_TRUE(run) << "waited for the fake agent's record";
        token->cancel();
        // The future from std::async waits for its task when destroyed, so leaving the test with
        // the agent still running would hang it. The negative pid sends the signal to the whole
        // process group.
        if (result.wait_for(20s) != std::future_status::ready) {
            ::kill(-(*run)["pid"].get<pid_t>(), SIGKILL);  // unblock the run, then fail
            FAIL() << "the run went on after its turn was cancelled";
        }
        auto r = result.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fmt::format("A execução do {} foi interrompida antes do fim.", c.name));
        EXPECT_TRUE(test::dies_soon((*run)["pid"])) << "waited for the agent to die";
        EXPECT_TRUE(test::dies_soon((*run)["child_pid"])) << "waited for the agent's own child to die";
        EXPECT_TRUE(env.leftovers().empty());
    }
}

TEST(AgentRunLimits, TheLimitIsNamedInMinutes) {
    // Whole minutes are named as minutes, with a singular for one. 90 s is not a whole number of
    // minutes and stays in seconds, and 1500 ms becomes 2 s, not 1 s.
    EXPECT_EQ(limit_text(kAgentSilenceLimit), "5 minutos");
    EXPECT_EQ(limit_text(1min), "1 minuto");
    EXPECT_EQ(limit_text(90s), "90 s");
    EXPECT_EQ(limit_text(1500ms), "2 s");
}

}  // namespace
}  // namespace kelo::agents
