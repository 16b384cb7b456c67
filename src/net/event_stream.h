#pragma once
// Incremental readers for streamed response bodies: server-sent events
// (text/event-stream) and newline-delimited lines (NDJSON). Bytes go in as
// they arrive, in chunks of any size; whole frames or lines come out. A
// character whose bytes are split across chunks comes out whole; invalid
// UTF-8 becomes U+FFFD. Both readers are bounded: a frame or line larger than
// the configured maximum is an error instead of a buffer that grows without
// end.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelo::net {

struct EventStreamFrame {
    std::optional<std::string> event;  // the frame's last "event" field; none when it named none
    std::string data;                  // its "data" lines joined with "\n"
    std::optional<std::string> id;     // its last "id" field, if any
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

    // Appends to `out` the frames that `bytes` completes. An oversized frame
    // fails the reader: every later feed fails with the same text until
    // finish().
    Result<void> feed(std::string_view bytes, std::vector<EventStreamFrame>& out);
    Result<std::vector<EventStreamFrame>> feed(std::string_view bytes);

    // The stream ended: an unfinished frame is discarded (true when there was
    // one) and the reader is ready for a new stream.
    bool finish();

private:
    // `high`: `l` may hold bytes that are not ASCII.
    void line(std::string_view l, bool high, std::vector<EventStreamFrame>& out);
    void reset_frame();
    Result<void> failed(std::string text);

    EventStreamOptions opts_;
    std::string partial_;  // bytes of a line whose end has not arrived
    bool pending_cr_ = false;
    bool at_start_ = true;
    std::string data_;
    bool has_data_ = false;
    std::size_t data_hint_ = 0;  // size of the last frame's data (bounded)
    std::optional<std::string> event_;
    std::optional<std::string> id_;
    std::optional<std::string> error_;
};

// Lines split at LF (a CR right before the LF is dropped).
class LineReader {
public:
    explicit LineReader(std::size_t max_line_bytes = 8u << 20);

    // Appends to `out` the lines that `bytes` completes (empty lines too).
    // An oversized line fails the reader until finish().
    Result<void> feed(std::string_view bytes, std::vector<std::string>& out);
    Result<std::vector<std::string>> feed(std::string_view bytes);

    // The stream ended: the last line when it had no line end (and was not
    // empty); the reader is ready for a new stream.
    std::optional<std::string> finish();

private:
    std::size_t max_;
    std::string partial_;
    std::optional<std::string> error_;
};

}  // namespace kelo::net
