// The event-stream reader on a 100 MB synthetic job stream, against a plain
// memchr line splitter over the same bytes and chunks. Prints the ratio of
// the two times; the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/event_stream.h"

#include "ratio_reporter.h"

namespace {

constexpr std::size_t kStreamBytes = 100u << 20;
constexpr std::size_t kChunkBytes = 16u << 10;  // what a socket read typically hands over

// Progress frames of a back-end job with heartbeats between them, some
// frames with two data lines, and accented text.
const std::string& synthetic_stream() {
    static const std::string stream = [] {
        std::string s;
        s.reserve(kStreamBytes + 512);
        for (unsigned i = 0; s.size() < kStreamBytes; ++i) {
            if (i % 16 == 0) s += ": heartbeat\n\n";
            if (i % 5 == 0) {
                s += "event: log\ndata: {\"line\":\"Importação da planilha, linha ";
                s += std::to_string(i);
                s += "\"}\ndata: {\"level\":\"info\"}\n\n";
            } else {
                s += "event: progress\nid: ";
                s += std::to_string(i);
                s += "\ndata: {\"job_id\":\"65f0a1b2c3d4e5f600000001\",\"progress\":";
                s += std::to_string(i % 100);
                s += ",\"message\":\"processando registros do lote\"}\n\n";
            }
        }
        return s;
    }();
    return stream;
}

void BM_MemchrLines(benchmark::State& state) {
    const std::string& s = synthetic_stream();
    for (auto _ : state) {
        std::string partial;
        std::size_t lines = 0, bytes = 0;
        for (std::size_t off = 0; off < s.size(); off += kChunkBytes) {
            std::string_view chunk(s.data() + off, std::min(kChunkBytes, s.size() - off));
            const char* p = chunk.data();
            const char* end = p + chunk.size();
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
                bytes += line.size();
                ++lines;
                benchmark::DoNotOptimize(line.data());
                partial.clear();
                p = nl + 1;
            }
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

void BM_EventStreamReader(benchmark::State& state) {
    const std::string& s = synthetic_stream();
    for (auto _ : state) {
        kelo::net::EventStreamReader reader;
        std::size_t count = 0, bytes = 0;
        for (std::size_t off = 0; off < s.size(); off += kChunkBytes) {
            std::string_view chunk(s.data() + off, std::min(kChunkBytes, s.size() - off));
            auto fed = reader.feed(chunk, [&](const kelo::net::EventStreamView& f) {
                ++count;
                bytes += f.data.size();
                benchmark::DoNotOptimize(f.data.data());
                return true;
            });
            if (!fed) state.SkipWithError("reader failed");
        }
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EventStreamReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    synthetic_stream();  // built once, outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto base = reporter.times.find("BM_MemchrLines");
    auto ours = reporter.times.find("BM_EventStreamReader");
    if (base != reporter.times.end() && ours != reporter.times.end() && base->second > 0) {
        double ratio = ours->second / base->second;
        std::printf("event-stream reader / memchr line splitter: %.2fx (goal: at most 1.50x) %s\n", ratio,
                    ratio <= 1.5 ? "OK" : "OVER");
    }
    benchmark::Shutdown();
    return 0;
}
