// The stream decoders take frames (or lines) that repeat the one before them
// around another text string without splitting or parsing them. Whatever
// the chunking, a decoder must give exactly what the plain readers give
// when every payload goes to the handler: the same events in the same
// order, the same answer, the same error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "net/event_stream.h"
#include "providers/anthropic.h"
#include "providers/ollama.h"
#include "providers/openai_wire.h"
#include "providers/sse_payloads.h"

namespace kelo::providers {
namespace {

struct Outcome {
    std::string text_events;  // chunk deltas joined, other events marked
    std::optional<std::string> stop;
    std::string result;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const StreamEvent& e) {
    if (const auto* c = std::get_if<ChunkEvent>(&e)) return c->delta;
    if (const auto* u = std::get_if<UsageEvent>(&e)) return fmt::format("[usage {} {}]", u->input_tokens, u->output_tokens);
    return "[other]";
}

std::string describe(const Result<ChatResult>& r) {
    if (!r) return "error: " + r.error();
    return fmt::format("{}|{}|{}|{}", r->text, r->stop_reason, r->tool_calls.size(),
                       r->usage ? fmt::format("{}/{}", r->usage->input_tokens, r->usage->output_tokens) : "-");
}

using MakeState = std::unique_ptr<PayloadHandler> (*)(const StreamCallback*);

// Through the decoder, in pieces of `step` bytes (0: all at once).
template <class Decoder>
Outcome decoded(const std::string& stream, MakeState make, std::size_t step) {
    Outcome o;
    StreamCallback cb = [&](StreamEvent e) { o.text_events += describe(e); };
    auto state = make(&cb);
    Decoder d(*state);
    if (step == 0) step = stream.size();
    for (std::size_t i = 0; i < stream.size() && !o.stop; i += step) o.stop = d.feed(std::string_view(stream).substr(i, step));
    if (!o.stop) o.result = describe(d.finish());
    return o;
}

// Every payload handed to the handler in one go.
Outcome handed_over(const std::vector<std::string>& payloads, MakeState make) {
    Outcome o;
    StreamCallback cb = [&](StreamEvent e) { o.text_events += describe(e); };
    auto state = make(&cb);
    for (const auto& p : payloads) {
        o.stop = state->on_payload(p);
        if (o.stop) break;
    }
    state->end_of_read();
    if (!o.stop) o.result = describe(state->finish());
    return o;
}

// The payloads as the plain readers find them, all bytes at once.
Outcome plain_events(const std::string& stream, MakeState make) {
    net::EventStreamReader reader;
    auto frames = reader.feed(stream);
    EXPECT_TRUE(frames);
    std::vector<std::string> payloads;
    for (const auto& f : *frames) payloads.push_back(f.data);
    return handed_over(payloads, make);
}

Outcome plain_lines(const std::string& stream, MakeState make) {
    net::LineReader reader;
    auto lines = reader.feed(stream);
    EXPECT_TRUE(lines);
    if (auto last = reader.finish()) lines->push_back(*last);
    return handed_over(*lines, make);
}

template <class Decoder>
void expect_like_plain(const std::string& stream, MakeState make, const Outcome& plain) {
    for (std::size_t step : {0u, 1u, 2u, 7u, 31u, 64u, 100u, 257u}) {
        SCOPED_TRACE(step);
        auto o = decoded<Decoder>(stream, make, step);
        EXPECT_EQ(o.text_events, plain.text_events);
        EXPECT_EQ(o.stop, plain.stop);
        EXPECT_EQ(o.result, plain.result);
    }
}

std::string anthropic_delta(std::string_view json_string, int index = 0, std::string_view line_end = "\n") {
    return fmt::format("event: content_block_delta{0}data: {{\"type\":\"content_block_delta\",\"index\":{1},"
                       "\"delta\":{{\"type\":\"text_delta\",\"text\":{2}}}}}{0}{0}",
                       line_end, index, json_string);
}

TEST(StreamDecoders, RepeatedAnthropicFramesDecodeLikeThePlainReaders) {
    std::string s = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":3}}}\n\n";
    for (const char* t : {R"("Olá ")", R"("mundo")", R"("")", R"("com \"aspas\" e \n")", R"("\u00e9")", "\"a\xFF\"",
                          R"("x")", R"("texto longo o bastante para passar de um bloco de dezesseis bytes")"})
        s += anthropic_delta(t);
    s += ": ping\n\n" + anthropic_delta(R"("depois do ping")") + anthropic_delta(R"("outro índice")", 1);
    s += anthropic_delta(R"("fim de linha CR LF")", 1, "\r\n") + anthropic_delta(R"("de novo")", 1, "\r\n");
    s += anthropic_delta(R"("só CR")", 1, "\r") + "\n" + anthropic_delta(R"("sem aspas)");
    s += anthropic_delta(R"("ok")") + "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
         "\"usage\":{\"output_tokens\":9}}\n\n" + anthropic_delta(R"("tarde")") +
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    MakeState make = [](const StreamCallback* cb) -> std::unique_ptr<PayloadHandler> {
        return std::make_unique<AnthropicStreamState>(cb);
    };
    auto plain = plain_events(s, make);
    EXPECT_NE(plain.text_events.find("mundo"), std::string::npos);
    expect_like_plain<SseDecoder>(s, make, plain);

    // An error event after repeated frames: the text before it is delivered.
    std::string cut = anthropic_delta(R"("a")") + anthropic_delta(R"("b")") +
                      "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"x\"}}\n\n" +
                      anthropic_delta(R"("c")");
    auto plain_cut = plain_events(cut, make);
    ASSERT_TRUE(plain_cut.stop);
    expect_like_plain<SseDecoder>(cut, make, plain_cut);
}

std::string chat_frame(std::string_view content, std::string_view finish = "null", std::string_view usage = "null") {
    return fmt::format("data: {{\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"choices\":[{{\"index\":0,"
                       "\"delta\":{{\"content\":{}}},\"finish_reason\":{}}}],\"usage\":{}}}\n\n",
                       content, finish, usage);
}

TEST(StreamDecoders, RepeatedChatChunksDecodeLikeThePlainReaders) {
    std::string s;
    for (const char* t : {R"("a")", R"("b")", R"("\t")", R"("ç")", R"(null)", R"("c")"}) s += chat_frame(t);
    s += chat_frame(R"("d")", R"("length")") + chat_frame(R"("e")", R"("length")") + chat_frame(R"("f")");
    s += "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":6}}\n\n";
    s += chat_frame(R"("g")") + chat_frame(R"("h")") + "data: [DONE]\n\n";
    for (bool text_only : {false, true}) {
        SCOPED_TRACE(text_only);
        MakeState make = text_only ? +[](const StreamCallback* cb) -> std::unique_ptr<PayloadHandler> {
            return std::make_unique<OpenAiStreamState>("LM Studio", cb, true);
        }
                                   : +[](const StreamCallback* cb) -> std::unique_ptr<PayloadHandler> {
                                         return std::make_unique<OpenAiStreamState>("OpenAI", cb, false);
                                     };
        expect_like_plain<SseDecoder>(s, make, plain_events(s, make));
    }
}

std::string ollama_line(std::string_view content, bool done = false, std::string_view when = "2024-01-01T00:00:00Z") {
    return fmt::format("{{\"model\":\"llama3\",\"created_at\":\"{}\",\"message\":{{\"role\":\"assistant\",\"content\":{}}},"
                       "\"done\":{}}}\n",
                       when, content, done);
}

TEST(StreamDecoders, RepeatedOllamaLinesDecodeLikeThePlainReaders) {
    std::string s;
    for (const char* t : {R"("um ")", R"("dois ")", R"("três\n")", "\"\xC3\x28\"", R"("\ud83d\ude00")", R"("cinco")"})
        s += ollama_line(t);
    s += ollama_line(R"("outra hora")", false, "2024-01-01T00:00:01Z") + ollama_line(R"("seis")", false, "2024-01-01T00:00:01Z");
    s += "\n" + ollama_line(R"("depois de uma linha vazia")") + ollama_line(R"("")", true);
    std::string crlf = ollama_line(R"("a")");
    crlf.insert(crlf.size() - 1, "\r");
    s += crlf + crlf + ollama_line(R"("sem fim")", true);
    s.pop_back();  // the last line has no line end
    MakeState make = [](const StreamCallback* cb) -> std::unique_ptr<PayloadHandler> {
        return std::make_unique<OllamaStreamState>(cb);
    };
    expect_like_plain<LineDecoder>(s, make, plain_lines(s, make));

    std::string failing = ollama_line(R"("a")") + ollama_line(R"("b")") + "{\"error\":\"model not found\"}\n" + ollama_line(R"("c")");
    auto plain = plain_lines(failing, make);
    ASSERT_TRUE(plain.stop);
    expect_like_plain<LineDecoder>(failing, make, plain);
}

}  // namespace
}  // namespace kelo::providers
