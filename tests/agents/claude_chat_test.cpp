/*
 * Checks a Claude Code chat from prompt to answer. The first tests cover the pure parts: the
 * prompt built from the message history, and the reader that turns output lines into stream
 * events, an answer, a session id and token usage. The later ones run the provider against a fake
 * agent in a sandbox and compare its result with the arguments, input and files the fake recorded.
 * Throughout, the bridge token may reach the agent only through a private file and must be
 * redacted from whatever comes back.
 */
#include "agents/claude_chat.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_env.h"

namespace kelo::agents {
namespace {

using namespace providers;
using nlohmann::json;

using test::kMcpEndpoint;

// The system and tool messages sit between the others on purpose, so that a test sees whether they
// are left out of the history.
std::vector<LlmMessage> conversation() {
    return {{"system", std::string("ignored")},
            {"user", std::string("oi")},
            {"assistant", std::string("olá")},
            {"tool", std::string("ignored too")},
            {"user", std::string("qual o lucro?")}};
}

// The last message is set apart as the current one, and the earlier user and assistant messages go
// into a JSON list. Without messages there is an error, not an empty prompt.
TEST(HistoryPrompt, CarriesEarlierUserAndAssistantMessagesAsJson) {
    auto msgs = conversation();
    auto p = history_prompt(msgs);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p,
              "Histórico da conversa (JSON):\n"
              R"([{"content":"oi","role":"user"},{"content":"olá","role":"assistant"}])"
              "\n\nMensagem atual do usuário:\nqual o lucro?");
    // A single message is sent bare, with no history heading.
    std::vector<LlmMessage> one{{"user", std::string("só isto")}};
    EXPECT_EQ(history_prompt(one), "só isto");
    std::vector<LlmMessage> only_system{{"system", std::string("s")}, {"tool", std::string("x")}};
    // The last message is used whatever its role: the tool's "x" becomes the current message,
    // while the system message before it is dropped and the list stays empty.
    EXPECT_EQ(history_prompt(only_system), "Histórico da conversa (JSON):\n[]\n\nMensagem atual do usuário:\nx");
    EXPECT_EQ(history_prompt({}), std::unexpected<std::string>("No messages"));
}

// The callback captures `this` and the reader is given its address, so the object must stay in
// place while the reader is in use.
struct Collected {
    std::vector<StreamEvent> events;
    StreamCallback sink = [this](StreamEvent e) { events.push_back(std::move(e)); };
};

TEST(ClaudeStreamReader, TurnsLinesIntoEventsAndTheAnswer) {
    Collected got;
    ClaudeStreamReader r(&got.sink, std::nullopt);
    // This input is 158 characters long, 6 before the run of a's and 2 after it, so the event
    // shows its first 100 and then "...".
    std::string long_input = std::string(R"({"q":")") + std::string(150, 'a') + "\"}";
    const std::vector<std::string> lines{
        "",
        "   ",
        "[1,2]",
        R"({"no":"type"})",
        "not json",
        R"({"type":"system","session_id":"s-1"})",
        R"({"type":"assistant","message":{"usage":{"input_tokens":10,"output_tokens":5},"content":[{"type":"text","text":"Olá, "}]}})",
        R"({"type":"assistant","message":{"usage":{"input_tokens":8,"output_tokens":20},"content":[{"type":"tool_use","id":"t1","name":"finance_dre","input":{"b":1,"a":2}},{"type":"tool_use","name":"semid","input":)" +
            long_input + R"(},{"type":"text","text":7}]}})",
        R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"l1"},{"type":"text","text":"l2"}]},{"type":"tool_result","content":[{"type":"image"}],"is_error":"true"},{"type":"tool_result","tool_use_id":"t1","content":"falhou","is_error":true}]}})",
        R"({"type":"result","result":"Olá, mundo"})",
        R"({"type":"result","result":"curto"})",
    };
    for (auto& l : lines) r.handle_line(l);
    r.finish();
    // Usage keeps the larger count of each side: 10/5 followed by 8/20 gives 10/20. A tool result
    // finds its tool's name by id and has an empty name without one; text parts are joined by
    // newlines, and content without text is shown as JSON. Only a boolean `is_error` marks a
    // failure, so the string "true" still counts as success. Of the final "Olá, mundo" only
    // "mundo" is sent, as "Olá, " had already gone out.
    std::vector<StreamEvent> want{
        UsageEvent{10, 5},
        ChunkEvent{"Olá, "},
        UsageEvent{10, 20},
        ToolCallEvent{"finance_dre", R"({"a":2,"b":1})"},
        ToolCallEvent{"semid", long_input.substr(0, 100) + "..."},
        ToolResultEvent{"finance_dre", "l1\nl2", "l1\nl2", true},
        ToolResultEvent{"", R"([{"type":"image"}])", R"([{"type":"image"}])", true},
        ToolResultEvent{"finance_dre", "falhou", "falhou", false},
        ChunkEvent{"mundo"},
    };
    EXPECT_EQ(got.events, want);
    // The later, shorter result "curto" neither replaces the answer nor produces a chunk.
    EXPECT_EQ(r.answer(), "Olá, mundo");
    EXPECT_EQ(r.session_id(), "s-1");
    EXPECT_EQ(r.usage(), (TokenUsage{10, 20}));
}

// However the agent splits its text, the token never leaves in a chunk.
TEST(ClaudeStreamReader, ATokenSplitAcrossChunksIsStillRedacted) {
    // The token covers positions 6 to 19 of the text, so cuts 7 to 18 split it. A cut at 18 leaves
    // only "23" for the second part, and the reader must already have held back the beginning.
    for (std::size_t cut = 0; cut <= 18; ++cut) {
        SCOPED_TRACE(cut);
        Collected got;
        ClaudeStreamReader r(&got.sink, kMcpEndpoint);
        std::string text = "chave tok-SECRET-123 fim";
        json a = {{"type", "assistant"},
                  {"message", {{"content", {{{"type", "text"}, {"text", text.substr(0, cut)}}}}}}};
        r.handle_line(a.dump());
        json res = {{"type", "result"}, {"result", text}};
        r.handle_line(res.dump());
        r.finish();
        std::string joined;
        // `std::get` throws on any other kind of event, so this also demands that the reader sends
        // nothing but chunks.
        for (auto& e : got.events) joined += std::get<ChunkEvent>(e).delta;
        EXPECT_EQ(joined, "chave [credencial omitida] fim");
    }
}

// A negative count and a count given as a string are both read as 0. The event still goes out, but
// the final usage stays unset.
TEST(ClaudeStreamReader, ZeroUsageIsSentButNotReported) {
    Collected got;
    ClaudeStreamReader r(&got.sink, std::nullopt);
    r.handle_line(R"({"type":"assistant","message":{"usage":{"input_tokens":-3,"output_tokens":"9"},"content":[]}})");
    EXPECT_EQ(got.events, (std::vector<StreamEvent>{UsageEvent{0, 0}}));
    EXPECT_EQ(r.usage(), std::nullopt);
}

TEST(ClaudeCodeRun, StreamsFromTheFakeWithTheTokenOnlyInAPrivateFile) {
    test::AgentEnv env;
    env.mode("tools");
    // The fake repeats the token in its answer, so redaction is checked on a whole run as well.
    env.reply("o lucro foi tok-SECRET-123");
    ClaudeCodeProvider p(kMcpEndpoint, std::nullopt, "sonnet");
    Collected got;
    auto msgs = conversation();
    auto r = p.chat(msgs, std::string("sistema"), std::nullopt, &got.sink, std::nullopt, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "o lucro foi [credencial omitida]");
    EXPECT_EQ(r->session_id, "sess-1");
    EXPECT_EQ(r->usage, (TokenUsage{10, 5}));
    EXPECT_EQ(r->stop_reason, "end_turn");
    ASSERT_GE(got.events.size(), 4u);
    EXPECT_EQ(got.events[1], (StreamEvent{ToolCallEvent{"finance_dre", R"({"ano":2025})"}}));
    EXPECT_EQ(got.events[2], (StreamEvent{ToolResultEvent{"finance_dre", "lucro", "lucro", true}}));
    for (auto& e : got.events)
        if (auto* c = std::get_if<ChunkEvent>(&e)) {
            EXPECT_EQ(c->delta.find("SECRET"), std::string::npos);
        }

    auto run = env.last_run();
    std::vector<std::string> argv = run["argv"];
    // Other processes can read a command line, so the token must not appear in any argument.
    for (auto& a : argv) EXPECT_EQ(a.find("SECRET"), std::string::npos) << a;
    EXPECT_EQ(run["stdin"], *history_prompt(msgs));  // the prompt travels on standard input
    auto at = [&](std::string_view flag) { return test::arg_after(argv, flag); };
    EXPECT_EQ(at("--model"), "sonnet");
    EXPECT_EQ(at("--append-system-prompt"), "sistema");
    EXPECT_EQ(at("--output-format"), "stream-json");
    // The bridge's tools are allowed by wildcard, and Read only together with a path. Read must
    // therefore be absent from the refused tools, while Bash has to be among them.
    EXPECT_TRUE(at("--allowedTools").starts_with("mcp__kelo-api__*,Read(//"));
    EXPECT_NE(at("--disallowedTools").find("Bash"), std::string::npos);
    EXPECT_EQ(at("--disallowedTools").find("Read"), std::string::npos);
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--strict-mcp-config"), argv.end());
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--resume"), argv.end());
    // The fake recorded this file while it was running, which is the only time it exists: it holds
    // the token and is open to its owner alone.
    auto config = run["files"]["--mcp-config"];
    EXPECT_EQ(config["mode"], "0o600");
    EXPECT_NE(config["text"].get<std::string>().find("Bearer tok-SECRET-123"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(at("--mcp-config")));  // removed after the run
    EXPECT_TRUE(env.leftovers().empty());
}

// A line too long to be one of the agent's events is skipped; the lines
// after it still stream and make the answer.
TEST(ClaudeCodeRun, AnOverlongLineIsSkippedAndTheAnswerStillComes) {
    test::AgentEnv env;
    env.mode("long_line");
    ClaudeCodeProvider p(std::nullopt, std::nullopt, std::nullopt, std::chrono::seconds(20));
    Collected got;
    std::vector<LlmMessage> msgs{{"user", std::string("oi")}};
    auto r = p.chat(msgs, std::nullopt, std::nullopt, &got.sink, std::nullopt, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "resposta do agente");
    EXPECT_EQ(r->session_id, "sess-1");
    std::string streamed;
    for (auto& e : got.events)
        if (auto* c = std::get_if<ChunkEvent>(&e)) streamed += c->delta;
    // The chunks together must equal the answer, so the skipped line costs no text and nothing is
    // sent twice.
    EXPECT_EQ(streamed, "resposta do agente");
}

// The resumed session already holds the earlier turns, so sending the history again would repeat
// them.
TEST(ClaudeCodeRun, ResumeSendsOnlyTheLastMessage) {
    test::AgentEnv env;
    ClaudeCodeProvider p(std::nullopt, std::nullopt, std::nullopt);
    auto msgs = conversation();
    auto r = p.chat(msgs, std::nullopt, std::nullopt, nullptr, std::string("sess-9"), nullptr);
    ASSERT_TRUE(r) << r.error();
    auto run = env.last_run();
    EXPECT_EQ(run["stdin"], "qual o lucro?");
    std::vector<std::string> argv = run["argv"];
    EXPECT_NE(std::find(argv.begin(), argv.end(), "sess-9"), argv.end());
    // Neither an endpoint nor a system prompt was given, so their flags must be absent rather than
    // passed with empty values.
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--mcp-config"), argv.end());
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--append-system-prompt"), argv.end());
}

TEST(ClaudeCodeRun, FailuresBecomeTheirTexts) {
    struct Case {
        const char* mode;
        std::optional<std::string> cli_path;
        std::string want;
    };
    // In the last case the fake's mode would succeed, so the error can only come from the
    // configured path.
    const std::vector<Case> cases{
        {"fail", std::nullopt, "Claude Code exit 1 — stderr: algo deu errado"},
        {"empty", std::nullopt, "Claude Code retornou resposta vazia"},
        {"ok", "/nonexistent/claude", "Claude Code nao encontrado. Configure o caminho em Settings > Provedor de IA."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.mode);
        test::AgentEnv env;
        env.mode(c.mode);
        ClaudeCodeProvider p(kMcpEndpoint, c.cli_path, std::nullopt);
        std::vector<LlmMessage> msgs{{"user", std::string("oi")}};
        auto r = p.chat(msgs, std::nullopt, std::nullopt, nullptr, std::nullopt, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
        // An endpoint is given in every case, so this shows that a failed run leaves no private
        // folder with the token behind.
        EXPECT_TRUE(env.leftovers().empty());
    }
}

}  // namespace
}  // namespace kelo::agents
