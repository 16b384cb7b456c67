// The streamed-answer decoders of the four vendor formats, each on a 50 MB
// synthetic answer stream, against a plain memchr line splitter over the
// same bytes and chunks. Prints each decoder's ratio; the goal is at most 2.
// The two stream readers alone, under a handler that does nothing, are
// measured too: they are the floor under the decoders.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "providers/anthropic.h"
#include "providers/ollama.h"
#include "providers/openai_wire.h"
#include "providers/sse_payloads.h"

#include "line_splitter.h"


namespace {

using namespace kelo::providers;

constexpr std::size_t kStreamBytes = 50u << 20;
constexpr std::size_t kChunkBytes = 16u << 10;

// A text delta as models send them: a few words, some accents and escapes.
std::string delta_text(unsigned i) {
    static const char* words[] = {"A proposta ", "de integração ", "do módulo ", "financeiro ", "\\\"revisada\\\" ",
                                  "inclui ", "três etapas:\\n", "análise, ", "implantação ", "e suporte. "};
    return words[i % 10];
}

std::string build(std::string_view head, std::string (*event)(unsigned), std::string_view tail) {
    std::string s(head);
    s.reserve(kStreamBytes + 4096);
    for (unsigned i = 0; s.size() < kStreamBytes; ++i) s += event(i);
    s += tail;
    return s;
}

const std::string& anthropic_stream() {
    static const std::string s = build(
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10,\"output_tokens\":1}}}\n\n"
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n",
        [](unsigned i) {
            return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
                   delta_text(i) + "\"}}\n\n";
        },
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":9}}\n\n"
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
    return s;
}

const std::string& openai_stream() {
    static const std::string s = build(
        "", [](unsigned i) {
            return "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                   delta_text(i) + "\"},\"finish_reason\":null}],\"usage\":null}\n\n";
        },
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":9}}\n\ndata: [DONE]\n\n");
    return s;
}

const std::string& ollama_stream() {
    static const std::string s = build(
        "", [](unsigned i) {
            return "{\"model\":\"llama3\",\"created_at\":\"2024-01-01T00:00:00Z\",\"message\":{\"role\":\"assistant\",\"content\":\"" +
                   delta_text(i) + "\"},\"done\":false}\n";
        },
        "{\"model\":\"llama3\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n");
    return s;
}

template <class Decoder>
void feed_all(const std::string& s, Decoder& decoder) {
    for (std::size_t off = 0; off < s.size(); off += kChunkBytes)
        if (decoder.feed(std::string_view(s.data() + off, std::min(kChunkBytes, s.size() - off))))
            std::abort();  // the synthetic streams are valid
    auto r = decoder.finish();
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
}

// Takes every payload and does nothing with it.
struct NullHandler final : PayloadHandler {
    std::optional<std::string> on_payload(std::string_view data) override {
        benchmark::DoNotOptimize(data.data());
        return std::nullopt;
    }
    kelo::Result<ChatResult> finish() override { return ChatResult{}; }
};

template <class Decoder>
void reader_alone(const std::string& stream) {
    NullHandler h;
    Decoder d(h);
    feed_all(stream, d);
}

const StreamCallback& sink() {
    static const StreamCallback cb = [](StreamEvent e) { benchmark::DoNotOptimize(e); };
    return cb;
}

template <class State, class Decoder, class... Args>
void decode(const std::string& stream, Args&&... args) {
    State st(std::forward<Args>(args)..., &sink());
    Decoder d(st);
    feed_all(stream, d);
}

struct Case {
    const char* name;
    const std::string& (*stream)();
    void (*run)(const std::string&);
    bool floor;  // a reader alone, under a handler that does nothing
};

const Case kCases[] = {
    {"event-stream reader alone", anthropic_stream, reader_alone<SseDecoder>, true},
    {"line reader alone", ollama_stream, reader_alone<LineDecoder>, true},
    {"Anthropic decoder", anthropic_stream, [](const std::string& s) { decode<AnthropicStreamState, SseDecoder>(s); }, false},
    {"OpenAI decoder", openai_stream,
     [](const std::string& s) {
         OpenAiStreamState st("OpenAI", &sink(), false);
         SseDecoder d(st);
         feed_all(s, d);
     },
     false},
    {"LM Studio decoder", openai_stream,
     [](const std::string& s) {
         OpenAiStreamState st("LM Studio", &sink(), true);
         SseDecoder d(st);
         feed_all(s, d);
     },
     false},
    {"Ollama decoder", ollama_stream, [](const std::string& s) { decode<OllamaStreamState, LineDecoder>(s); }, false},
};

}  // namespace

int main() {
    // A real answer is at most a few tens of kilobytes (the request caps its
    // tokens), a size the heap hands out again and again from memory it
    // keeps. The synthetic answers here are megabytes long, a size glibc maps
    // afresh and unmaps on every run; on a virtual machine touching those
    // fresh pages can cost more than decoding the whole stream. Keeping
    // such blocks in the heap measures the decoders as a real answer meets
    // them.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // The decoder and the splitter run in turns over the same bytes, on each
    // processor (see line_splitter.h).
    for (const Case& c : kCases) {
        const std::string& s = c.stream();
        report_ratio(c.name,
                     fastest_on_each_cpu([&] { benchmark::DoNotOptimize(memchr_lines(s, kChunkBytes)); },
                                         [&] { c.run(s); }),
                     c.floor ? 0.0 : 2.0);
    }
    return 0;
}
