// The four HTTP providers against loopback fakes of their vendors' APIs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "fakes/anthropic_fake.h"
#include "fakes/http_server.h"
#include "fakes/lm_studio_fake.h"
#include "fakes/ollama_fake.h"
#include "fakes/openai_fake.h"
#include "fakes/scoped_env.h"
#include "providers/anthropic.h"
#include "providers/http_call.h"
#include "providers/lm_studio.h"
#include "providers/ollama.h"
#include "providers/openai.h"

namespace kelo::providers {
namespace {

using namespace std::chrono_literals;
using test::ChatApiFake;
using test::FakeAnswer;
using test::StreamFault;
using test::StreamShape;

struct VendorRig {
    std::string name;  // as in error texts
    bool tools;        // returns tool calls
    bool usage;        // reports token usage
    std::function<std::unique_ptr<ChatApiFake>()> make_fake;
    // A provider aimed at `base` (the fake's address) with `key`.
    std::function<std::unique_ptr<HttpProvider>(const std::string& base, const std::string& key)> make_provider;
    std::string key;  // the key the fake accepts
};

std::vector<VendorRig> vendors() {
    return {
        {"Anthropic", true, true, [] { return std::make_unique<test::AnthropicFake>(); },
         [](const std::string& base, const std::string& key) -> std::unique_ptr<HttpProvider> {
             test::ScopedEnv env;
             env.set("ANTHROPIC_BASE_URL", base);
             return std::make_unique<AnthropicProvider>(key, "claude-test");
         },
         "sk-ant-test"},
        {"OpenAI", true, true, [] { return std::make_unique<test::OpenAiFake>(); },
         [](const std::string& base, const std::string& key) -> std::unique_ptr<HttpProvider> {
             test::ScopedEnv env;
             env.set("OPENAI_BASE_URL", base + "/v1/");
             return std::make_unique<OpenAiProvider>(key, "gpt-test");
         },
         "sk-test"},
        {"Ollama", false, false, [] { return std::make_unique<test::OllamaFake>(); },
         [](const std::string& base, const std::string&) -> std::unique_ptr<HttpProvider> {
             return std::make_unique<OllamaProvider>(base, "llama3");
         },
         ""},
        {"LM Studio", false, false, [] { return std::make_unique<test::LmStudioFake>(); },
         [](const std::string& base, const std::string&) -> std::unique_ptr<HttpProvider> {
             return std::make_unique<LmStudioProvider>(base + "/v1/", "local");
         },
         ""},
    };
}

void PrintTo(const VendorRig& v, std::ostream* os) { *os << v.name; }

class ProviderHttp : public ::testing::TestWithParam<VendorRig> {
protected:
    void SetUp() override {
        fake = GetParam().make_fake();
        provider = GetParam().make_provider(fake->base_url(), GetParam().key);
    }

    Result<ChatResult> ask(bool stream) {
        events.clear();
        StreamCallback cb = [this](StreamEvent e) { events.push_back(std::move(e)); };
        std::vector<LlmMessage> msgs{{"user", std::string("Oi")}};
        std::vector<ToolDef> tools{{"busca", "procura", nlohmann::json::object()}};
        return provider->chat(msgs, std::string("sys"), std::span<const ToolDef>(tools), stream ? &cb : nullptr,
                              std::nullopt, nullptr);
    }

    std::string chunks() const {
        std::string out;
        for (const auto& e : events)
            if (const auto* c = std::get_if<ChunkEvent>(&e)) out += c->delta;
        return out;
    }

    std::unique_ptr<ChatApiFake> fake;
    std::unique_ptr<HttpProvider> provider;
    std::vector<StreamEvent> events;
};

TEST_P(ProviderHttp, PlainAnswerWithoutEvents) {
    auto r = ask(false);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "Olá, mundo");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(r->usage.has_value(), GetParam().usage);
    auto bodies = fake->chat_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].value("stream", false), false);
}

TEST_P(ProviderHttp, StreamedAnswerWithUsage) {
    auto r = ask(true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "Olá, mundo");
    EXPECT_EQ(chunks(), r->text);
    if (GetParam().usage) {
        EXPECT_EQ(r->usage, (TokenUsage{12, 7}));
        ASSERT_FALSE(events.empty());
        bool saw_final = false;
        for (const auto& e : events)
            if (const auto* u = std::get_if<UsageEvent>(&e)) saw_final = saw_final || *u == UsageEvent{12, 7};
        EXPECT_TRUE(saw_final);
    } else {
        EXPECT_FALSE(r->usage);
    }
    EXPECT_EQ(fake->chat_bodies().at(0).value("stream", false), true);
}

TEST_P(ProviderHttp, StreamSplitAtAwkwardPlaces) {
    FakeAnswer answer;
    answer.deltas = {"ação ", "“aspas” ", "fim 😀"};
    fake->set_answer(answer);
    std::vector<StreamShape> shapes;
    shapes.push_back({.piece_bytes = 1});                      // inside characters, strings, everything
    shapes.push_back({.piece_bytes = 1, .line_end = "\r\n"});  // between CR and LF
    if (GetParam().name != "Ollama") {  // event streams only: CR line ends, "data:" without the space
        shapes.push_back({.piece_bytes = 3, .line_end = "\r"});
        shapes.push_back({.piece_bytes = 7, .data_without_space = true});
    }
    // A cut one byte into "ç" and one byte into the emoji.
    auto bytes = fake->stream_bytes(answer, {});
    shapes.push_back({.cuts = {bytes.find("ç") + 1, bytes.find("😀") + 2}});
    for (const auto& shape : shapes) {
        fake->set_shape(shape);
        auto r = ask(true);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->text, "ação “aspas” fim 😀");
        EXPECT_EQ(chunks(), r->text);
    }
}

TEST_P(ProviderHttp, TwoToolCallsInModelOrder) {
    FakeAnswer answer;
    answer.deltas = {"Vou buscar."};
    answer.tool_calls = {{"call_b", "busca", R"({"q":"primeiro"})"}, {"call_a", "conta", R"({"n":2})"}};
    fake->set_answer(answer);
    for (bool stream : {false, true}) {
        auto r = ask(stream);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->text, "Vou buscar.");
        if (!GetParam().tools) {
            EXPECT_TRUE(r->tool_calls.empty());
            continue;
        }
        ASSERT_EQ(r->tool_calls.size(), 2u) << stream;
        EXPECT_EQ(r->tool_calls[0].id, "call_b");
        EXPECT_EQ(r->tool_calls[0].input, nlohmann::json::parse(R"({"q":"primeiro"})"));
        EXPECT_EQ(r->tool_calls[1].name, "conta");
        EXPECT_NE(r->stop_reason, "");
    }
}

TEST_P(ProviderHttp, BrokenStreamsFailNamingTheCause) {
    struct Case {
        StreamFault fault;
        std::string starts_with;
    } cases[] = {
        {StreamFault::ErrorEvent, GetParam().name + " interrompeu a resposta com um erro: "},
        {StreamFault::NoFinal, GetParam().name + ": a resposta terminou antes do fim"},
        {StreamFault::Drop, ""},  // the client's text, or the cut-short text
    };
    for (const auto& c : cases) {
        StreamShape shape;
        shape.fault = c.fault;
        fake->set_shape(shape);
        auto r = ask(true);
        ASSERT_FALSE(r) << static_cast<int>(c.fault);
        EXPECT_TRUE(r.error().starts_with(c.starts_with)) << r.error();
        EXPECT_FALSE(chunks().empty() && c.fault == StreamFault::NoFinal);
    }
}

TEST_P(ProviderHttp, StalledStreamEndsAtTheSilenceLimit) {
    provider->set_limits({.connect = 2s, .idle = 300ms});
    StreamShape shape;
    shape.fault = StreamFault::Stall;
    fake->set_shape(shape);
    auto r = ask(true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("stream error: ")) << r.error();
}

TEST_P(ProviderHttp, FailureStatusCarriesTheWholeBody) {
    if (GetParam().key.empty()) {
        fake->force_status(404, R"({"error":"model not found"})");
    } else {
        provider = GetParam().make_provider(fake->base_url(), "wrong-key");
    }
    for (bool stream : {false, true}) {
        auto r = ask(stream);
        ASSERT_FALSE(r);
        if (GetParam().key.empty())
            EXPECT_EQ(r.error(), GetParam().name + " 404 — {\"error\":\"model not found\"}");
        else
            EXPECT_TRUE(r.error().starts_with(GetParam().name + " 401 — {")) << r.error();
        EXPECT_TRUE(events.empty());
    }
}

TEST_P(ProviderHttp, ServerNotRunning) {
    std::string base;
    {
        auto gone = GetParam().make_fake();
        base = gone->base_url();
    }
    provider = GetParam().make_provider(base, GetParam().key);
    auto r = ask(true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(GetParam().name + " request failed: ")) << r.error();
    if (GetParam().name == "LM Studio") {
        EXPECT_TRUE(r.error().ends_with(fmt::format(". Verifique se esta rodando em {}/v1/.", base))) << r.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Vendors, ProviderHttp, ::testing::ValuesIn(vendors()), [](const auto& info) {
    std::string n = info.param.name;
    std::erase(n, ' ');
    return n;
});

TEST(ProviderHttpRequests, HeadersAndPaths) {
    test::AnthropicFake anthropic;
    auto a = vendors()[0].make_provider(anthropic.base_url(), "sk-ant-test");
    std::vector<LlmMessage> msgs{{"user", std::string("x")}};
    ASSERT_TRUE(a->chat(msgs, std::nullopt, std::nullopt, nullptr, std::string("sess"), nullptr));
    auto req = anthropic.requests().at(0);
    EXPECT_EQ(req.path, "/v1/messages");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(req.body, anthropic_request_body("claude-test", std::nullopt, msgs, std::nullopt, false, std::nullopt));

    test::LmStudioFake lm;
    auto l = vendors()[3].make_provider(lm.base_url(), "");
    ASSERT_TRUE(l->chat(msgs, std::nullopt, std::nullopt, nullptr, std::nullopt, nullptr));
    EXPECT_EQ(lm.requests().at(0).path, "/v1/chat/completions");
    EXPECT_FALSE(lm.requests().at(0).has_header("authorization"));
}

// A server whose answer never ends: what a vendor keeps of it is bounded.
TEST(VendorBodies, CollectedBodiesStopAtTheirLimits) {
    std::atomic<int> status{500};
    test::FakeHttpServer endless([&](const test::FakeRequest&, test::FakeResponder& out) {
        out.begin_stream(status, {{"Content-Type", "text/plain"}});
        const std::string piece(64 * 1024, 'x');
        while (out.write(piece)) {}
    });
    net::HttpClient client;
    auto request = [&] {
        net::HttpRequest req;
        req.url = endless.base_url() + "/v1/chat";
        req.total_timeout = 30s;
        req.max_body = 256 * 1024;
        req.max_error_body = 128 * 1024;
        return req;
    };
    VendorTexts texts{"OpenAI", nullptr};

    auto error = vendor_send(client, request(), texts, nullptr);
    ASSERT_FALSE(error);
    EXPECT_TRUE(error.error().starts_with("OpenAI 500 — xxx")) << error.error().substr(0, 80);
    EXPECT_LE(error.error().size(), 128 * 1024 + 64);

    status = 200;
    auto whole = vendor_send(client, request(), texts, nullptr);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), "OpenAI parse failed: a resposta de " + endless.base_url() +
                                 "/v1/chat é grande demais (mais de 256 KiB)");

    for (int s : {200, 503}) {
        status = s;
        auto probed = probe(client, request(), 30s);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->status, s);
        EXPECT_EQ(probed->body.size(), s == 200 ? 256u * 1024 : 128u * 1024);
        EXPECT_TRUE(probed->body_error &&
                    probed->body_error->ends_with("é grande demais (mais de " + std::string(s == 200 ? "256" : "128") +
                                                  " KiB)"));
    }
}

}  // namespace
}  // namespace kelo::providers
