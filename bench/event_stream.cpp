// The event-stream reader on a 100 MB synthetic job stream, against a plain
// memchr line splitter over the same bytes and chunks, run in turns on each
// processor. Prints the ratio of the two fastest times; the goal is at most
// 1.5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/event_stream.h"

#include "line_splitter.h"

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

void event_stream_reader(const std::string& s) {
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
        if (!fed) std::abort();  // the synthetic stream is valid
    }
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(count);
}

}  // namespace

int main() {
    const std::string& s = synthetic_stream();  // built once, outside the timed runs
    report_ratio("event-stream reader",
                 fastest_on_each_cpu([&] { benchmark::DoNotOptimize(memchr_lines(s, kChunkBytes)); },
                                     [&] { event_stream_reader(s); }),
                 1.5);
    return 0;
}
