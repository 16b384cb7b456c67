// Feeds arbitrary bytes, cut into chunks of sizes taken from the input, to the
// event-stream and line readers: nothing may crash, no frame or line may
// exceed the configured bound, and the chunks give the same frames and lines
// as the whole stream fed at once.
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
    bool events_ok = true, lines_ok = true;
    for (std::size_t i = 0; i < stream.size(); i += step) {
        auto chunk = stream.substr(i, step);
        if (events_ok) events_ok = bool(events.feed(chunk, frames));
        if (lines_ok) lines_ok = bool(lines.feed(chunk, out_lines));
    }
    for (const auto& f : frames) {
        std::size_t n = f.data.size() + (f.event ? f.event->size() : 0) + (f.id ? f.id->size() : 0);
        if (n > kBound) std::abort();
    }
    // Lossy decoding may grow a line: at most three bytes per input byte.
    for (const auto& l : out_lines)
        if (l.size() > 3 * kBound) std::abort();
    auto last = lines.finish();
    if (last && last->size() > 3 * kBound) std::abort();

    // The same stream in one piece.
    kelo::net::EventStreamReader whole_events(kelo::net::EventStreamOptions{.max_frame_bytes = kBound});
    kelo::net::LineReader whole_lines(kBound);
    std::vector<kelo::net::EventStreamFrame> whole_frames;
    std::vector<std::string> whole_out;
    if (events_ok && whole_events.feed(stream, whole_frames)) {
        if (whole_frames.size() != frames.size()) std::abort();
        for (std::size_t k = 0; k < frames.size(); ++k)
            if (whole_frames[k].event != frames[k].event || whole_frames[k].data != frames[k].data ||
                whole_frames[k].id != frames[k].id)
                std::abort();
    }
    if (lines_ok && whole_lines.feed(stream, whole_out)) {
        if (whole_out != out_lines || whole_lines.finish() != last) std::abort();
    }
    return 0;
}
