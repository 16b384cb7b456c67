// Whole chat turns against the fake back end and a fake model vendor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/rest_client.h"
#include "chat/formatting_protocol.h"
#include "chat/turn.h"
#include "fakes/anthropic_fake.h"
#include "fakes/kelo_backend_chat.h"
#include "fakes/scoped_env.h"
#include "fakes/test_app.h"

namespace kelo::chat {
namespace {

using Json = nlohmann::json;

struct Event {
    std::string name;
    Json payload;
    std::string text;  // as delivered, keys in the order written
};

class ChatTurn : public ::testing::Test {
protected:
    ChatTurn() : client(backend.base_url()) {
        env.set("ANTHROPIC_BASE_URL", vendor.base_url());
        client.set_token("user-token");
        serve_chat_prepare(backend, {{"system_prompt", "Prompt do dominio."},
                                     {"tools", Json::array({{{"name", "sales_list"},
                                                             {"title", "Vendas do período"},
                                                             {"description", "vendas"},
                                                             {"input_schema", {{"type", "object"}}}}})}});
    }

    ChatTurnArgs args(std::optional<std::string> request_id = "req-1") {
        ChatTurnArgs a;
        a.user_message = "Quanto vendi?";
        a.domain = "vendas";
        a.provider_config.type = "anthropic_api";
        a.provider_config.api_key = "sk-ant-test";
        a.request_id = std::move(request_id);
        return a;
    }
    Result<ChatReply> run(const ChatTurnArgs& a, ProviderFactory factory = {}) {
        return run_chat_turn(a, {client, app.app(), sessions, std::move(factory), nullptr});
    }
    std::vector<Event> events() {
        std::vector<Event> out;
        for (auto& e : app.events().snapshot()) out.push_back({e.event, Json::parse(e.payload_json), e.payload_json});
        return out;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (auto& e : events()) out.push_back(e.name);
        return out;
    }

    test::ScopedEnv env;
    test::KeloBackendFake backend;
    test::AnthropicFake vendor;
    api::RestClient client;
    test::TestApp app;
    ClaudeSessionRegistry sessions;
};

test::FakeAnswer answer_with_tools(std::vector<test::FakeToolCall> calls) {
    test::FakeAnswer a;
    a.deltas = {"Vou consultar."};
    a.tool_calls = std::move(calls);
    return a;
}

TEST_F(ChatTurn, ToolCyclesRunThroughTheBackEndWithEventsInOrder) {
    vendor.set_answer(answer_with_tools({{"c1", "sales_list", R"({"mes":"março","b":1})"}, {"c2", "broken", "{}"}}));
    test::FakeAnswer final_answer;
    final_answer.deltas = {"Foram ", "R$ 10."};
    serve_chat_tools(backend, {{"sales_list",
                                [&](const Json& a, const std::string& id) {
                                    EXPECT_EQ(a, Json::parse(R"({"b":1,"mes":"março"})"));
                                    return test::tool_ok(id, {{"docs", Json::array({1, 2})}});
                                }},
                               {"broken", [&](const Json&, const std::string&) {
                                    vendor.set_answer(final_answer);  // the next answer ends the turn
                                    return test::FakeToolAnswer{500, {{"detail", "falhou"}}};
                                }}});

    auto reply = run(args());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "Foram R$ 10.");
    EXPECT_EQ(reply->tool_calls_count, 2u);
    ASSERT_TRUE(reply->usage);
    EXPECT_EQ(*reply->usage, (ChatUsage{24, 14}));  // two answers of 12/7

    auto prep = backend.requests_to("GET", "/app/prepare");
    ASSERT_EQ(prep.size(), 1u);
    EXPECT_EQ(prep[0].query, "domain=vendas&message=Quanto+vendi%3F");
    auto tools = backend.requests_to("GET", "/app/execute-tool");
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_TRUE(tools[0].query.starts_with("tool_name=sales_list&tool_args=")) << tools[0].query;
    EXPECT_TRUE(tools[0].query.ends_with("&tool_call_id=c1"));

    // The second request carries the assistant's tool calls and their results.
    auto bodies = vendor.chat_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    std::string system = bodies[0]["system"].get<std::string>();
    EXPECT_EQ(system, "Prompt do dominio.\n\n---\n\n" + std::string(formatting_protocol()));
    EXPECT_EQ(bodies[0]["tools"][0]["name"], "sales_list");
    EXPECT_FALSE(bodies[0]["tools"][0].contains("title"));  // the title is for the page only
    auto msgs = bodies[1]["messages"];
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[1]["role"], "assistant");
    EXPECT_EQ(msgs[1]["content"][0]["text"], "Vou consultar.");
    EXPECT_EQ(msgs[1]["content"][1]["type"], "tool_use");
    EXPECT_EQ(msgs[2]["role"], "user");
    EXPECT_EQ(msgs[2]["content"][0]["tool_use_id"], "c1");
    EXPECT_EQ(msgs[2]["content"][0]["content"], R"({"docs":[1,2]})");
    EXPECT_EQ(msgs[2]["content"][1]["content"], R"(Erro ao executar broken: 500 — {"detail":"falhou"})");

    auto ev = events();
    std::vector<Event> tool_events;
    for (auto& e : ev)
        if (e.name == "chat:tool_call" || e.name == "chat:tool_result") tool_events.push_back(e);
    ASSERT_EQ(tool_events.size(), 4u);
    EXPECT_EQ(tool_events[0].text,
              R"({"request_id":"req-1","name":"sales_list","index":1,"input_preview":"{\"b\":1,\"mes\":\"março\"}",)"
              R"("title":"Vendas do período"})");
    EXPECT_EQ(tool_events[2].payload["title"], "");  // a tool the back end did not list has no title
    EXPECT_EQ(tool_events[1].text,
              R"({"request_id":"req-1","name":"sales_list","index":1,"ok":true,"preview":"2 documentos",)"
              R"("full":"{\n  \"docs\": [\n    1,\n    2\n  ]\n}"})");
    EXPECT_EQ(tool_events[3].payload["index"], 2);
    EXPECT_EQ(tool_events[3].payload["ok"], false);
    EXPECT_EQ(tool_events[3].payload["preview"], R"(Erro ao executar broken: 500 — {"detail":"falhou"})");
    // Chunks of the first answer come before its tools, "chat:done" last with the whole final text.
    auto names = event_names();
    auto first_tool = std::find(names.begin(), names.end(), "chat:tool_call");
    EXPECT_NE(std::find(names.begin(), first_tool, "chat:chunk"), first_tool);
    EXPECT_EQ(ev.back().name, "chat:done");
    EXPECT_EQ(ev.back().text, R"({"request_id":"req-1","delta":"Foram R$ 10."})");
    EXPECT_EQ(std::count(names.begin(), names.end(), "chat:done"), 1);
}

// A tool answer that is not the back end's record reaches the model and the
// page as the reader's failure with the answer's start, cut on a character.
TEST_F(ChatTurn, AToolAnswerThatIsNotTheRecordIsQuotedCut) {
    vendor.set_answer(answer_with_tools({{"c1", "odd", "{}"}}));
    test::FakeAnswer final_answer;
    final_answer.deltas = {"Pronto."};
    std::string detail;
    for (int i = 0; i < 300; ++i) detail += "é";
    serve_chat_tools(backend, {{"odd", [&](const Json&, const std::string&) {
                                    vendor.set_answer(final_answer);
                                    return test::FakeToolAnswer{200, {{"detail", detail}}};
                                }}});
    auto reply = run(args());
    ASSERT_TRUE(reply) << reply.error();
    auto bodies = vendor.chat_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    std::string content = bodies[1]["messages"][2]["content"][0]["content"];
    const std::string start = "Erro ao executar odd: Parse failed: ";
    EXPECT_TRUE(content.starts_with(start)) << content;
    auto body_at = content.find(" \u2014 body: {\"detail\":\"é");
    ASSERT_NE(body_at, std::string::npos) << content;
    std::string quoted = content.substr(body_at + std::string(" \u2014 body: ").size());
    // 400 bytes of whole characters ("{\"detail\":\"" is 11, each "é" 2), then "…".
    EXPECT_EQ(quoted, "{\"detail\":\"" + detail.substr(0, 388) + "\u2026");
    for (const auto& e : events()) {
        if (e.name != "chat:tool_result") continue;
        EXPECT_EQ(e.payload["preview"], content);
    }
}

TEST_F(ChatTurn, FailedPreparationFallsBackWithoutToolsAndLogsRedacted) {
    serve_chat_prepare(backend, {{"detail", "Bearer segredo-do-log quebrou"}}, 502);
    ::testing::internal::CaptureStderr();
    auto a = args(std::nullopt);
    a.domain = "";
    auto reply = run(a);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "Olá, mundo");
    EXPECT_NE(log.find("[/app/prepare] FAIL: 502 — "), std::string::npos) << log;
    EXPECT_NE(log.find("usando fallback generico SEM tools"), std::string::npos);
    EXPECT_EQ(log.find("segredo-do-log"), std::string::npos) << log;
    EXPECT_EQ(backend.requests_to("GET", "/app/prepare")[0].query, "message=Quanto+vendi%3F");
    auto body = vendor.chat_bodies().at(0);
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_TRUE(body["system"].get<std::string>().starts_with(
        "Voce e o assistente Kelo AI. Dominio ativo: . Responda de forma concisa e util.\n\n---\n\n"));
    EXPECT_TRUE(app.events().snapshot().empty());  // no request id: no event at all
}

TEST_F(ChatTurn, FailedPreparationTellsThePageTheAnswerHasNoTools) {
    serve_chat_prepare(backend, {{"detail", "Bearer segredo-do-log quebrou"}}, 502);
    ::testing::internal::CaptureStderr();
    auto reply = run(args());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply) << reply.error();
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front().name, "chat:no_tools");  // before any piece of the answer
    EXPECT_EQ(ev.front().payload["request_id"], "req-1");
    const std::string detail = ev.front().payload["detail"];
    EXPECT_TRUE(detail.starts_with("502 — ")) << detail;
    EXPECT_EQ(detail.find("segredo-do-log"), std::string::npos) << detail;
    EXPECT_EQ(ev.back().name, "chat:done");
}

TEST_F(ChatTurn, APreparedTurnSaysNothingOfMissingTools) {
    serve_chat_tools(backend, {});
    auto reply = run(args());
    ASSERT_TRUE(reply) << reply.error();
    for (const auto& name : event_names()) EXPECT_NE(name, "chat:no_tools");
}

TEST_F(ChatTurn, ToolLimitIsCheckedOncePerAnswer) {
    vendor.set_answer(
        answer_with_tools({{"a", "sales_list", "{}"}, {"b", "sales_list", "{}"}, {"c", "sales_list", "{}"}}));
    serve_chat_tools(backend,
                     {{"sales_list", [](const Json&, const std::string& id) { return test::tool_ok(id, 1); }}});
    auto reply = run(args());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->tool_calls_count, 21u);
    EXPECT_EQ(vendor.chat_bodies().size(), 8u);
    EXPECT_EQ(backend.requests_to("GET", "/app/execute-tool").size(), 21u);
    EXPECT_EQ(reply->text, "Vou consultar.");
}

TEST_F(ChatTurn, ProviderErrorsEndTheTurnBeforeOrAfterTheBackEnd) {
    auto none = args();
    none.provider_config.type = "none";
    auto r = run(none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Nenhum provider configurado. Va em Configuracoes > Provedor de IA.");
    EXPECT_TRUE(backend.requests().empty());

    vendor.force_status(401, R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})");
    auto failed = run(args());
    ASSERT_FALSE(failed);
    for (auto& n : event_names()) EXPECT_NE(n, "chat:done");
}

// A scripted provider for what the HTTP vendors do not report: agent session
// ids, and answers that change from call to call.
class ScriptedProvider : public providers::LlmProvider {
public:
    ScriptedProvider(std::vector<providers::ChatResult> answers, bool streams,
                     std::vector<std::optional<std::string>>& resumed)
        : answers_(std::move(answers)), streams_(streams), resumed_(resumed) {}
    std::string_view name() const override { return "Codex"; }
    bool supports_tools() const override { return false; }
    bool supports_streaming() const override { return streams_; }
    Result<providers::ChatResult> chat(std::span<const providers::LlmMessage>, const std::optional<std::string>&,
                                       std::optional<std::span<const providers::ToolDef>> tools,
                                       const providers::StreamCallback* on_event,
                                       const std::optional<std::string>& resume, const CancelPtr&) const override {
        EXPECT_FALSE(tools);  // no tools for a provider without tool support
        resumed_.push_back(resume);
        if (on_event) {
            (*on_event)(providers::ToolResultEvent{"early", "p", "f", true});
            (*on_event)(providers::ToolCallEvent{"agent_tool", "{}"});
            (*on_event)(providers::ToolResultEvent{"agent_tool", "p", "f", true});
        }
        return answers_.at(next_++);
    }

private:
    std::vector<providers::ChatResult> answers_;
    bool streams_;
    std::vector<std::optional<std::string>>& resumed_;
    mutable std::size_t next_ = 0;
};

TEST_F(ChatTurn, AgentSessionIdsAndRunningUsageOfANonStreamingProvider) {
    serve_chat_tools(backend, {{"t", [](const Json&, const std::string& id) { return test::tool_ok(id, "x"); }}});
    std::vector<std::optional<std::string>> resumed;
    auto factory_of = [&](std::vector<providers::ChatResult> answers, bool streams) -> ProviderFactory {
        return [&, answers, streams](
                   const providers::ProviderConfig&,
                   std::optional<providers::McpEndpoint> ep) -> Result<std::unique_ptr<providers::LlmProvider>> {
            EXPECT_TRUE(ep);  // an MCP agent gets the session's endpoint
            if (ep) {
                EXPECT_EQ(ep->url, backend.base_url() + "/mcp");
            }
            return std::make_unique<ScriptedProvider>(answers, streams, resumed);
        };
    };
    providers::ChatResult with_tool{
        "", {{"id1", "t", Json::object()}}, "tool_use", "sess-A", providers::TokenUsage{5, 1}};
    providers::ChatResult last{"fim", {}, "end_turn", std::nullopt, providers::TokenUsage{3, 2}};
    auto a = args();
    a.provider_config.type = "codex";
    a.conversation_id = "conv-1";
    auto reply = run(a, factory_of({with_tool, last}, false));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->tool_calls_count, 1u);
    EXPECT_EQ(sessions.get("conv-1"), "sess-A");  // the first answer's id, the second reported none
    std::vector<Json> usage;
    for (auto& e : events()) {
        EXPECT_EQ(e.name, "chat:usage");  // not streaming: only the running totals
        usage.push_back(e.payload);
    }
    EXPECT_EQ(usage, (std::vector<Json>{Json::parse(R"({"request_id":"req-1","input_tokens":5,"output_tokens":1})"),
                                        Json::parse(R"({"request_id":"req-1","input_tokens":8,"output_tokens":3})")}));
    EXPECT_EQ(resumed, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

    // The next turn of the conversation resumes it; a streaming provider's
    // reported tools take indexes after the turn's own count.
    app.events().events.clear();
    providers::ChatResult streamed{"ok", {}, "end_turn", "sess-B", providers::TokenUsage{0, 0}};
    reply = run(a, factory_of({with_tool, streamed}, true));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(resumed.back(), "sess-A");
    EXPECT_EQ(sessions.get("conv-1"), "sess-B");
    std::vector<std::pair<std::string, std::uint64_t>> indexes;
    for (auto& e : events())
        if (e.payload.contains("index")) indexes.emplace_back(e.payload["name"], e.payload["index"]);
    using P = std::pair<std::string, std::uint64_t>;
    EXPECT_EQ(indexes, (std::vector<P>{P{"early", 0}, P{"agent_tool", 1}, P{"agent_tool", 1}, P{"t", 1}, P{"t", 1},
                                       P{"early", 1}, P{"agent_tool", 2}, P{"agent_tool", 2}}));

    // Without a conversation id the registry is neither read nor written.
    a.conversation_id.reset();
    reply = run(a, factory_of({streamed}, false));
    ASSERT_TRUE(reply);
    EXPECT_EQ(resumed.back(), std::nullopt);
    EXPECT_EQ(sessions.get("conv-1"), "sess-B");
    EXPECT_FALSE(reply->usage);  // 0/0 leaves the key out
}

// The window going away: every running turn's token fires, close() waits
// for them to end, and a turn that starts afterwards is born cancelled.
TEST(ChatTurns, CloseCancelsEveryTurnAndWaitsForThemToEnd) {
    ChatTurns turns;
    std::vector<std::thread> running;
    std::atomic<int> started{0}, ended{0};
    for (int i = 0; i < 3; ++i)
        running.emplace_back([&] {
            auto turn = turns.begin();
            ++started;
            EXPECT_FALSE(turn.token()->sleep_for(std::chrono::seconds(30)));  // ends by the cancel
            ++ended;
        });
    for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         started < 3 && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(started, 3) << "waited for the turns to start";
    EXPECT_TRUE(turns.close(std::chrono::seconds(20)));
    EXPECT_EQ(ended, 3);
    for (auto& t : running) t.join();
    auto late = turns.begin();
    EXPECT_TRUE(late.token()->cancelled());
}

TEST(ChatTurns, CloseTellsWhenATurnOutlivesItsWait) {
    ChatTurns turns;
    auto stuck = turns.begin();
    EXPECT_FALSE(turns.close(std::chrono::milliseconds(20)));
    EXPECT_TRUE(stuck.token()->cancelled());
}

// The turn hands its token to every provider call.
TEST_F(ChatTurn, TheProviderGetsTheTurnsToken) {
    class TokenProvider : public providers::LlmProvider {
    public:
        explicit TokenProvider(CancelPtr& seen) : seen_(seen) {}
        std::string_view name() const override { return "Codex"; }
        bool supports_tools() const override { return false; }
        bool supports_streaming() const override { return false; }
        Result<providers::ChatResult> chat(std::span<const providers::LlmMessage>, const std::optional<std::string>&,
                                           std::optional<std::span<const providers::ToolDef>>,
                                           const providers::StreamCallback*, const std::optional<std::string>&,
                                           const CancelPtr& cancel) const override {
            seen_ = cancel;
            return providers::ChatResult{"fim", {}, "end_turn", std::nullopt, std::nullopt};
        }

    private:
        CancelPtr& seen_;
    };
    CancelPtr seen;
    ChatTurns turns;
    auto turn = turns.begin();
    auto reply = run_chat_turn(
        args(), {client, app.app(), sessions,
                 [&](const providers::ProviderConfig&,
                     std::optional<providers::McpEndpoint>) -> Result<std::unique_ptr<providers::LlmProvider>> {
                     return std::make_unique<TokenProvider>(seen);
                 },
                 turn.token()});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(seen, turn.token());
}

}  // namespace
}  // namespace kelo::chat
