// send_to_llm with a command-line agent that hangs: closing the chat turns
// (the window went away) ends the turn and kills the agent's processes.
#include <signal.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "agents/agent_env.h"
#include "agents/factory.h"
#include "api/rest_client.h"
#include "commands/chat.h"
#include "fakes/test_app.h"

namespace kelo::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(SendToLlm, ClosingTheTurnsEndsAHungAgentAndItsProcesses) {
    test::AgentEnv env;
    test::TestApp t;
    agents::register_agent_factory();
    env.mode("hang");
    // Nothing listens there: the turn goes on with the fallback prompt.
    api::RestClient client("http://127.0.0.1:9");
    client.set_token("user-token");
    chat::ClaudeSessionRegistry sessions;
    chat::ChatTurns turns;
    chat::ChatTurnArgs args;
    args.user_message = "Quanto vendi?";
    args.domain = "vendas";
    args.provider_config.type = "codex";
    auto reply = std::async(std::launch::async, [&] { return send_to_llm(args, client, sessions, t.app(), turns); });

    auto run = test::wait_for_hang_record(env);
    ASSERT_TRUE(run) << "waited for the fake Codex to start";

    EXPECT_TRUE(turns.close(20s)) << "waited for the turn to end after the window went away";
    // close() returns once the turn let go of its token; send_to_llm still
    // shapes its answer after that, so its reply gets a moment of its own.
    if (reply.wait_for(10s) != std::future_status::ready) {
        ::kill(-(*run)["pid"].get<pid_t>(), SIGKILL);  // unblock the turn before failing
        reply.wait();
        FAIL() << "waited 10 s for the reply of a turn whose window went away";
    }
    auto r = reply.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A execução do Codex foi interrompida antes do fim.");
    EXPECT_TRUE(test::dies_soon((*run)["pid"])) << "waited for the agent to die";
    EXPECT_TRUE(test::dies_soon((*run)["child_pid"])) << "waited for the agent's own child to die";
    EXPECT_TRUE(env.leftovers().empty());
}

}  // namespace
}  // namespace kelo::commands
