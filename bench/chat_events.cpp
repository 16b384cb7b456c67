// The per-chunk cost of the chat event path: a provider's text chunk through
// the turn's StreamEmitter (payload record written, App::emit_text, the event
// sink) against spike_emit (a fixed payload through App::emit) in the same
// run. The sink takes each event as the window's does (a copy of the name and
// the payload text); what the window does after that is the same for both.
// Goal: at most 1.5 times spike_emit.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "chat/events.h"
#include "commands/shell.h"
#include "framework/app.h"
#include "ratio_reporter.h"

namespace {

class CopySink : public kelo::fw::EventSink {
public:
    void deliver(const std::string& event, const std::string& payload_json) override {
        last_event = event;
        last_payload = payload_json;
        ++count;
    }
    std::string last_event, last_payload;
    std::size_t count = 0;
};

struct Bench {
    Bench() : app(kelo::fw::AppServices{std::filesystem::temp_directory_path(), {}, {}, {}, {}, {}}) {
        app.set_event_sink(sink);
    }
    std::shared_ptr<CopySink> sink = std::make_shared<CopySink>();
    kelo::fw::App app;
};

// A typical streamed piece of an answer.
const kelo::providers::StreamEvent kChunk = kelo::providers::ChunkEvent{"Faturamento de março: R$ 1,2 mi "};

void BM_ChatChunk(benchmark::State& state) {
    Bench b;
    kelo::chat::StreamEmitter emitter(b.app, "req-0123456789", 0);
    for (auto _ : state) emitter(kChunk);
    benchmark::DoNotOptimize(b.sink->count);
}

void BM_SpikeEmit(benchmark::State& state) {
    Bench b;
    for (auto _ : state) benchmark::DoNotOptimize(kelo::commands::spike_emit(b.app));
    benchmark::DoNotOptimize(b.sink->count);
}

BENCHMARK(BM_ChatChunk)->MinTime(1.0);
BENCHMARK(BM_SpikeEmit)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    if (t.count("BM_ChatChunk") && t.count("BM_SpikeEmit") && t["BM_SpikeEmit"] > 0) {
        double r = t["BM_ChatChunk"] / t["BM_SpikeEmit"];
        std::printf("chat:chunk / spike_emit per event: %.2fx (goal: at most 1.50x) %s\n", r, r <= 1.5 ? "OK" : "OVER");
    }
    benchmark::Shutdown();
    return 0;
}
