// The streamed-answer decoders of the four vendor formats, each on a 50 MB
// synthetic answer stream, against a plain memchr line splitter over the
// same bytes and chunks. Prints each decoder's ratio; the goal is at most 2.
// The two stream readers alone, under a handler that does nothing, are
// measured too: they are the floor under the decoders.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "providers/anthropic.h"
#include "providers/ollama.h"
#include "providers/openai_wire.h"
#include "providers/sse_payloads.h"

#include "ratio_reporter.h"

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

void feed_all(benchmark::State& state, const std::string& s, auto& decoder) {
    for (std::size_t off = 0; off < s.size(); off += kChunkBytes)
        if (decoder.feed(std::string_view(s.data() + off, std::min(kChunkBytes, s.size() - off))))
            state.SkipWithError("decoder failed");
    auto r = decoder.finish();
    if (!r) state.SkipWithError("answer failed");
    benchmark::DoNotOptimize(r);
}

void BM_MemchrLines(benchmark::State& state) {
    const std::string& s = anthropic_stream();
    for (auto _ : state) {
        std::string partial;
        std::size_t lines = 0;
        for (std::size_t off = 0; off < s.size(); off += kChunkBytes) {
            const char* p = s.data() + off;
            const char* end = p + std::min(kChunkBytes, s.size() - off);
            while (p < end) {
                auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                if (!nl) {
                    partial.append(p, static_cast<std::size_t>(end - p));
                    break;
                }
                std::string_view line(p, static_cast<std::size_t>(nl - p));
                if (!partial.empty()) {
                    partial.append(line);
                    line = partial;
                }
                ++lines;
                benchmark::DoNotOptimize(line.data());
                partial.clear();
                p = nl + 1;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// Takes every payload and does nothing with it.
struct NullHandler final : PayloadHandler {
    std::optional<std::string> on_payload(std::string_view data) override {
        benchmark::DoNotOptimize(data.data());
        return std::nullopt;
    }
    kelo::Result<ChatResult> finish() override { return ChatResult{}; }
};

// One stream through a reader alone, under a handler that does nothing.
template <class Decoder>
void reader_alone(benchmark::State& state, const std::string& stream) {
    for (auto _ : state) {
        NullHandler h;
        Decoder d(h);
        feed_all(state, stream, d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_EventReaderOnly(benchmark::State& state) { reader_alone<SseDecoder>(state, anthropic_stream()); }
void BM_LineReaderOnly(benchmark::State& state) { reader_alone<LineDecoder>(state, ollama_stream()); }

void BM_Anthropic(benchmark::State& state) {
    StreamCallback cb = [](StreamEvent e) { benchmark::DoNotOptimize(e); };
    for (auto _ : state) {
        AnthropicStreamState st(&cb);
        SseDecoder d(st);
        feed_all(state, anthropic_stream(), d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * anthropic_stream().size()));
}

void BM_OpenAi(benchmark::State& state) {
    StreamCallback cb = [](StreamEvent e) { benchmark::DoNotOptimize(e); };
    for (auto _ : state) {
        OpenAiStreamState st("OpenAI", &cb, false);
        SseDecoder d(st);
        feed_all(state, openai_stream(), d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * openai_stream().size()));
}

void BM_LmStudio(benchmark::State& state) {
    StreamCallback cb = [](StreamEvent e) { benchmark::DoNotOptimize(e); };
    for (auto _ : state) {
        OpenAiStreamState st("LM Studio", &cb, true);
        SseDecoder d(st);
        feed_all(state, openai_stream(), d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * openai_stream().size()));
}

void BM_Ollama(benchmark::State& state) {
    StreamCallback cb = [](StreamEvent e) { benchmark::DoNotOptimize(e); };
    for (auto _ : state) {
        OllamaStreamState st(&cb);
        LineDecoder d(st);
        feed_all(state, ollama_stream(), d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ollama_stream().size()));
}

BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EventReaderOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LineReaderOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Anthropic)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenAi)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LmStudio)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Ollama)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    anthropic_stream(), openai_stream(), ollama_stream();  // built outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto base = reporter.times.find("BM_MemchrLines");
    if (base != reporter.times.end() && base->second > 0) {
        auto ratio = [&](const char* name) {
            auto ours = reporter.times.find(name);
            return ours == reporter.times.end() ? -1.0 : ours->second / base->second;
        };
        for (auto [name, what] : {std::pair{"BM_EventReaderOnly", "event-stream reader"},
                                  std::pair{"BM_LineReaderOnly", "line reader"}})
            if (double r = ratio(name); r >= 0)
                std::printf("%s alone / memchr line splitter: %.2fx (the floor under its decoders)\n", what, r);
        for (const char* name : {"BM_Anthropic", "BM_OpenAi", "BM_LmStudio", "BM_Ollama"})
            if (double r = ratio(name); r >= 0)
                std::printf("%s decoder / memchr line splitter: %.2fx (goal: at most 2.00x) %s\n", name + 3, r,
                            r <= 2.0 ? "OK" : "OVER");
    }
    benchmark::Shutdown();
    return 0;
}
