#pragma once
// Incremental readers for streamed response bodies: server-sent events
// (text/event-stream) and newline-delimited lines (NDJSON). Bytes go in as
// they arrive, in chunks of any size; whole frames or lines come out. A
// character whose bytes are split across chunks comes out whole; invalid
// UTF-8 becomes U+FFFD. Both readers are bounded: a frame or line larger than
// the configured maximum is an error instead of a buffer that grows without
// end.
//
// Each reader hands its frames or lines to a callback as views that stay
// valid only during that call. The forms that return owned frames or lines
// are for callers that keep them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace kelo::net {

struct EventStreamFrame {
    std::optional<std::string> event;  // the frame's last "event" field; none when it named none
    std::string data;                  // its "data" lines joined with "\n"
    std::optional<std::string> id;     // its last "id" field, if any
};

// A frame as the reader hands it over; valid during the callback only.
struct EventStreamView {
    std::optional<std::string_view> event;
    std::string_view data;
    std::optional<std::string_view> id;

    EventStreamView() = default;
    EventStreamView(std::optional<std::string_view> e, std::string_view d, std::optional<std::string_view> i)
        : event(e), data(d), id(i) {}
    EventStreamView(const EventStreamFrame& f)  // NOLINT: a kept frame reads like a fresh one
        : event(f.event ? std::optional<std::string_view>(*f.event) : std::nullopt),
          data(f.data),
          id(f.id ? std::optional<std::string_view>(*f.id) : std::nullopt) {}
    EventStreamFrame owned() const {
        return {event ? std::optional<std::string>(*event) : std::nullopt, std::string(data),
                id ? std::optional<std::string>(*id) : std::nullopt};
    }
};

struct EventStreamOptions {
    std::size_t max_frame_bytes = 8u << 20;  // event + data + id of one frame
};

// The event-stream format: lines end in LF, CR LF or CR (also when the CR
// and the LF arrive in different chunks); "field:value" with one optional
// blank after the colon; lines beginning with ":" are comments; a blank line
// ends a frame. Frames without any data line are not reported. A byte-order
// mark at the start of the stream is skipped.
class EventStreamReader {
public:
    explicit EventStreamReader(EventStreamOptions opts = {});

    // Hands each frame that `bytes` completes to `on_frame`, which answers
    // false to stop reading: the rest of `bytes` is then dropped and the
    // reader stays stopped until finish(). An oversized frame fails the
    // reader: every later feed fails with the same text until finish().
    template <class OnFrame>
    Result<void> feed(std::string_view bytes, OnFrame&& on_frame) {
        auto call = [](void* f, const EventStreamView& v) -> bool { return (*static_cast<OnFrame*>(f))(v); };
        return feed_frames(bytes, call, &on_frame);
    }
    // Appends copies of the frames to `out`.
    Result<void> feed(std::string_view bytes, std::vector<EventStreamFrame>& out);
    Result<std::vector<EventStreamFrame>> feed(std::string_view bytes);

    // The stream ended: an unfinished frame is discarded (true when there was
    // one) and the reader is ready for a new stream.
    bool finish();

private:
    using FrameFn = bool (*)(void*, const EventStreamView&);

    // One field of the frame being read, decoded.
    struct Field {
        std::string value;
        bool set = false;
        void clear() {
            value.clear();
            set = false;
        }
    };

    Result<void> feed_frames(std::string_view bytes, FrameFn fn, void* ctx);
    // False when the callback stopped the reading.
    bool line(std::string_view l, FrameFn fn, void* ctx);
    void reset_frame();
    std::size_t frame_size() const { return data_.value.size() + event_.value.size() + id_.value.size(); }
    Result<void> failed(std::string text);

    EventStreamOptions opts_;
    std::string partial_;  // bytes of a line whose end has not arrived
    bool pending_cr_ = false;
    bool at_start_ = true;
    Field data_, event_, id_;
    std::optional<std::string> error_;
};

// Lines split at LF (a CR right before the LF is dropped).
class LineReader {
public:
    static constexpr std::size_t kDefaultMaxLine = 8u << 20;
    explicit LineReader(std::size_t max_line_bytes = kDefaultMaxLine);

    // Hands each line that `bytes` completes (empty lines too) to `on_line`,
    // which answers false to stop reading. An oversized line fails the
    // reader until finish().
    template <class OnLine>
    Result<void> feed(std::string_view bytes, OnLine&& on_line) {
        auto call = [](void* f, std::string_view l) -> bool { return (*static_cast<OnLine*>(f))(l); };
        return feed_lines(bytes, call, &on_line);
    }
    // Appends copies of the lines to `out`.
    Result<void> feed(std::string_view bytes, std::vector<std::string>& out);
    Result<std::vector<std::string>> feed(std::string_view bytes);

    // The stream ended: the last line when it had no line end (and was not
    // empty); the reader is ready for a new stream.
    std::optional<std::string> finish();

private:
    using LineFn = bool (*)(void*, std::string_view);
    Result<void> feed_lines(std::string_view bytes, LineFn fn, void* ctx);
    Result<void> failed(std::string text);

    std::size_t max_;
    std::string partial_;
    std::string decoded_;  // a line with invalid UTF-8, decoded
    std::optional<std::string> error_;
};

}  // namespace kelo::net
