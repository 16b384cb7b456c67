// Feeds arbitrary bytes, cut into chunks of sizes taken from the input, to the
// event-stream and line readers: nothing may crash, and no frame or line may
// exceed the configured bound.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "net/event_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    constexpr std::size_t kBound = 256;
    // The first byte picks the chunk size; the rest is the stream.
    std::size_t step = 1 + data[0] % 17;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    kelo::net::EventStreamReader events(kelo::net::EventStreamOptions{.max_frame_bytes = kBound});
    kelo::net::LineReader lines(kBound);
    std::vector<kelo::net::EventStreamFrame> frames;
    std::vector<std::string> out_lines;
    for (std::size_t i = 0; i < stream.size(); i += step) {
        auto chunk = stream.substr(i, step);
        frames.clear();
        if (events.feed(chunk, frames)) {
            for (const auto& f : frames) {
                std::size_t n = f.data.size() + (f.event ? f.event->size() : 0) + (f.id ? f.id->size() : 0);
                if (n > kBound) std::abort();
            }
        }
        out_lines.clear();
        if (lines.feed(chunk, out_lines)) {
            // Lossy decoding may grow a line: at most three bytes per input byte.
            for (const auto& l : out_lines)
                if (l.size() > 3 * kBound) std::abort();
        }
    }
    events.finish();
    if (auto last = lines.finish(); last && last->size() > 3 * kBound) std::abort();
    return 0;
}
