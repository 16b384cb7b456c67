// Request bodies and replies of the four vendor formats, without HTTP.
#include <gtest/gtest.h>

#include "providers/anthropic.h"
#include "providers/lm_studio.h"
#include "providers/ollama.h"
#include "providers/openai.h"
#include "providers/openai_wire.h"

namespace kelo::providers {
namespace {

using nlohmann::json;

std::vector<LlmMessage> conversation() {
    return {
        {"user", std::string("oi")},
        {"assistant", Parts{TextPart{"vou ver"}, ToolUse{"tu_1", "busca", json::parse(R"({"q":"x"})")}}},
        {"user", Parts{ToolResultPart{"tu_1", std::nullopt}}},
    };
}

std::vector<ToolDef> tools() { return {{"busca", "procura", json::parse(R"({"type":"object"})")}}; }

TEST(AnthropicWire, RequestBody) {
    auto msgs = conversation();
    auto t = tools();
    EXPECT_EQ(anthropic_request_body("m", std::string(""), msgs, std::span<const ToolDef>(t), true, 0.2f),
              R"({"model":"m","max_tokens":4096,"system":"","messages":[{"role":"user","content":"oi"},)"
              R"({"role":"assistant","content":[{"text":"vou ver","type":"text"},)"
              R"({"id":"tu_1","input":{"q":"x"},"name":"busca","type":"tool_use"}]},)"
              R"({"role":"user","content":[{"content":"","tool_use_id":"tu_1","type":"tool_result"}]}],)"
              R"("tools":[{"name":"busca","description":"procura","input_schema":{"type":"object"}}],)"
              R"("stream":true,"temperature":0.2})");
    EXPECT_EQ(anthropic_request_body("m", std::nullopt, std::span(msgs).first(1), std::span<const ToolDef>(), false,
                                     std::nullopt),
              R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"oi"}],"tools":[]})");
}

TEST(AnthropicWire, WholeReply) {
    auto r = read_anthropic_reply(R"({"content":[{"type":"text","text":"a"},{"type":"thinking"},
        {"type":"tool_use","id":"t1","name":"n","input":{"k":1}},{"type":"tool_use","id":"t2","name":"m"},
        {"type":"text","text":"b"}],"stop_reason":null,"usage":{"input_tokens":0,"output_tokens":0}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "ab");
    ASSERT_EQ(r->tool_calls.size(), 1u);
    EXPECT_EQ(r->tool_calls[0].id, "t1");
    EXPECT_EQ(r->stop_reason, "end_turn");
    EXPECT_EQ(r->usage, (TokenUsage{0, 0}));

    auto bad = read_anthropic_reply(R"({"content":[{"text":"a"}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Anthropic parse failed: missing field `type`");
    EXPECT_TRUE(read_anthropic_reply("nope").error().starts_with("Anthropic parse failed: "));
}

struct Recorder {
    std::vector<StreamEvent> events;
    StreamCallback cb = [this](StreamEvent e) { events.push_back(std::move(e)); };
};

TEST(AnthropicStream, EventsToolCallsInBlockOrderAndUsage) {
    Recorder rec;
    AnthropicStreamState s(&rec.cb);
    for (
        const char* p : {
            R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":0}}})",
            R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Oi"}})",
            R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_z","name":"b"}})",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"x\":"}})",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}})",
            R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_a","name":"a"}})",
            R"({"type":"content_block_delta","index":7,"delta":{"type":"input_json_delta","partial_json":"zz"}})",
            R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"toolu_n"}})",
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":0}})",
            R"({"type":"message_delta","delta":{},"usage":{"output_tokens":5}})",
            "not json",
            R"({"type":"message_stop"})",
        })
        ASSERT_FALSE(s.on_payload(p));
    auto r = s.finish();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "Oi");
    EXPECT_EQ(r->stop_reason, "tool_use");
    EXPECT_EQ(r->usage, (TokenUsage{10, 5}));
    ASSERT_EQ(r->tool_calls.size(), 2u);        // the nameless one is dropped
    EXPECT_EQ(r->tool_calls[0].id, "toolu_z");  // block order, not id order
    EXPECT_EQ(r->tool_calls[0].input, json::parse(R"({"x":1})"));
    EXPECT_EQ(r->tool_calls[1].input, json::object());
    std::vector<StreamEvent> want{UsageEvent{10, 0}, ChunkEvent{"Oi"}, UsageEvent{10, 5}};
    EXPECT_EQ(rec.events, want);
}

TEST(AnthropicStream, ErrorEventCutShortAndBrokenToolInput) {
    AnthropicStreamState s(nullptr);
    auto err = s.on_payload(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "Anthropic interrompeu a resposta com um erro: Overloaded (overloaded_error)");

    AnthropicStreamState cut(nullptr);
    cut.on_payload(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}})");
    auto r = cut.finish();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Anthropic: a resposta terminou antes do fim"));

    AnthropicStreamState broken(nullptr);
    broken.on_payload(
        R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"n"}})");
    broken.on_payload(
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"a\""}})");
    broken.on_payload(R"({"type":"message_stop"})");
    auto b = broken.finish();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "Anthropic parse failed: os argumentos da ferramenta n não são JSON válido");
}

TEST(OpenAiWire, RequestBodyAndMessages) {
    std::vector<LlmMessage> msgs = conversation();
    msgs.push_back({"tool", std::string("ignored")});
    msgs.push_back({"tool", Parts{ToolResultPart{"call_1", std::nullopt}, TextPart{"skip"}}});
    auto t = tools();
    auto body = openai_request_body("", to_openai_messages(std::string(""), msgs), std::span<const ToolDef>(t),
                                    OpenAiBodyOptions{true, true, 0.2f});
    EXPECT_EQ(
        body,
        R"({"model":"","messages":[{"role":"system","content":""},{"role":"user","content":"oi"},)"
        R"({"role":"assistant","content":"vou ver\n[tool_use: busca → {\"q\":\"x\"}]"},)"
        R"({"role":"user","content":""},{"role":"tool","content":"","tool_call_id":"call_1"}],)"
        R"("tools":[{"type":"function","function":{"name":"busca","description":"procura","parameters":{"type":"object"}}}],)"
        R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.2})");
    EXPECT_EQ(openai_request_body("m", json::array(), std::nullopt, {}), R"({"model":"m","messages":[]})");
}

TEST(OpenAiWire, WholeReply) {
    auto r = read_openai_reply(R"({"choices":[{"message":{"content":null,"tool_calls":[
        {"id":"c2","type":"function","function":{"name":"b","arguments":"{}"}},
        {"id":"c1","type":"function","function":{"name":"a","arguments":""}}]},"finish_reason":"tool_calls"}],
        "usage":{"completion_tokens":3}})",
                               "OpenAI");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "");
    ASSERT_EQ(r->tool_calls.size(), 2u);
    EXPECT_EQ(r->tool_calls[0].id, "c2");
    EXPECT_EQ(r->tool_calls[1].input, json::object());
    EXPECT_EQ(r->stop_reason, "tool_calls");
    EXPECT_EQ(r->usage, (TokenUsage{0, 3}));

    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"choices":[]})", "OpenAI: no choices"},
        {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"a","arguments":"{}"}}]}}]})",
         "OpenAI parse failed: missing field `id`"},
        {R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":-1}})",
         "OpenAI parse failed: invalid value: integer `-1`, expected u32 for `prompt_tokens`"},
        {R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"a","arguments":"{x"}}]}}]})",
         "OpenAI parse failed: os argumentos da ferramenta a não são JSON válido"},
    };
    for (const auto& c : cases) {
        auto e = read_openai_reply(c.body, "OpenAI");
        ASSERT_FALSE(e) << c.body;
        EXPECT_EQ(e.error(), c.error);
    }
}

TEST(OpenAiStream, ChunksFragmentsUsageAndDone) {
    Recorder rec;
    OpenAiStreamState s("OpenAI", &rec.cb, false);
    for (
        const char* p : {
            R"({"choices":[{"delta":{"role":"assistant","content":""}}],"usage":null})",
            R"({"choices":[{"delta":{"content":"Oi"}}],"usage":null})",
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_b","function":{"name":"b","arguments":""}}]}}]})",
            R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"arguments":"{}"}}]}}]})",
            R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_a","function":{"name":"a"}}]}}]})",
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"other","function":{"arguments":"{\"k\""}}]}}]})",
            R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":":2}"}}]}}]})",
            R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})",
            "[DONE]",
            R"({"choices":[],"usage":{"prompt_tokens":4,"completion_tokens":6}})",
        })
        ASSERT_FALSE(s.on_payload(p));
    auto r = s.finish();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "Oi");
    EXPECT_EQ(r->stop_reason, "tool_calls");
    EXPECT_EQ(r->usage, (TokenUsage{4, 6}));
    ASSERT_EQ(r->tool_calls.size(), 2u);
    EXPECT_EQ(r->tool_calls[0].id, "call_b");  // fragment index order
    EXPECT_EQ(r->tool_calls[0].input, json::parse(R"({"k":2})"));
    EXPECT_EQ(r->tool_calls[1].id, "call_a");
    std::vector<StreamEvent> want{ChunkEvent{"Oi"}, UsageEvent{4, 6}};
    EXPECT_EQ(rec.events, want);
}

TEST(OpenAiStream, ErrorObjectAndMissingDone) {
    OpenAiStreamState s("OpenAI", nullptr, false);
    auto err = s.on_payload(R"({"error":{"message":"boom","type":"server_error"}})");
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "OpenAI interrompeu a resposta com um erro: boom");
    OpenAiStreamState cut("OpenAI", nullptr, false);
    cut.on_payload(R"({"choices":[{"delta":{"content":"x"}}]})");
    EXPECT_FALSE(cut.finish());
    OpenAiStreamState empty("LM Studio", nullptr, true);
    empty.on_payload("[DONE]");
    EXPECT_EQ(empty.finish().error(), "LM Studio retornou resposta vazia");
}

TEST(OllamaWire, BodyReplyAndLines) {
    auto msgs = conversation();
    EXPECT_EQ(ollama_request_body("llama3", std::string("sys"), std::span(msgs).first(2), false, 0.2f),
              R"({"model":"llama3","messages":[{"role":"system","content":"sys"},{"role":"user","content":"oi"},)"
              R"({"role":"assistant","content":"vou ver\n[tool_use: busca → {\"q\":\"x\"}]"}],"stream":false,)"
              R"("options":{"temperature":0.20000000298023224}})");
    EXPECT_EQ(ollama_request_body("m", std::nullopt, {}, true, std::nullopt),
              R"({"model":"m","messages":[],"stream":true})");

    auto r = read_ollama_reply(R"({"message":{"role":"assistant","content":"ok"},"done":true})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "ok");
    EXPECT_EQ(read_ollama_reply(R"({"message":{"content":""}})").error(), "Ollama retornou resposta vazia");
    EXPECT_EQ(read_ollama_reply(R"({"message":null})").error(), "Ollama retornou resposta vazia");

    Recorder rec;
    OllamaStreamState s(&rec.cb);
    for (const char* line : {"   ", "garbage", R"({"message":{"content":"a"},"done":false})",
                             R"({"message":{"content":7}})", R"({"message":{"content":""},"done":true})"})
        ASSERT_FALSE(s.on_payload(line));
    auto done = s.finish();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "a");
    EXPECT_EQ(rec.events, std::vector<StreamEvent>{ChunkEvent{"a"}});

    OllamaStreamState e(nullptr);
    EXPECT_EQ(*e.on_payload(R"({"error":"model not found"})"),
              "Ollama interrompeu a resposta com um erro: model not found");
    OllamaStreamState only_close(nullptr);
    only_close.on_payload(R"({"done":true})");
    EXPECT_EQ(only_close.finish().error(), "Ollama retornou resposta vazia");
}

TEST(LmStudioWire, BodyAndReply) {
    auto msgs = conversation();
    EXPECT_EQ(lm_studio_request_body("local-model", std::nullopt, std::span(msgs).first(1), true, 0.5f),
              R"({"model":"local-model","messages":[{"role":"user","content":"oi"}],"stream":true,"temperature":0.5})");
    auto r = read_lm_studio_reply(R"({"choices":[{"message":{"content":"x"}},{"message":{}}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "x");
    EXPECT_EQ(read_lm_studio_reply(R"({"choices":[{"message":{"content":null}}]})").error(),
              "LM Studio retornou resposta vazia");
    EXPECT_EQ(read_lm_studio_reply(R"({"choices":[{}]})").error(), "LM Studio parse failed: missing field `message`");
}

}  // namespace
}  // namespace kelo::providers
