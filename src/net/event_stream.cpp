/*
 * Cuts streamed bytes into server-sent event frames or plain lines, whatever the chunk boundaries.
 * Both readers hold an incomplete line in `partial_` until its end arrives, and pass a completed
 * one on as a view, straight from the chunk where possible. The event reader collects fields until
 * a blank line completes the frame. Exceeding the limit or a callback answering false stores an
 * error that later feeds repeat, until finish() resets the reader for the next stream.
 */
#include "net/event_stream.h"

#include <fmt/format.h>

#include <cstring>

#include "text/utf8.h"

namespace kelo::net {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kStopped = "leitura do stream interrompida";

// When line `l` is the field `name` ("name" alone or "name:value"), its
// value without the one optional blank after the colon.
bool field_value(std::string_view l, std::string_view name, std::string_view& value) {
    // A matching prefix is not enough: for the name "data", the line "database:1" leaves "base:1",
    // which has no colon in front and is rejected below.
    if (!l.starts_with(name)) return false;
    l.remove_prefix(name.size());
    if (l.empty()) {
        value = {};
        return true;
    }
    if (l.front() != ':') return false;
    value = l.substr(1);
    // Only one blank goes: "data:  x" gives " x".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return true;
}

// Where the first CR or LF of `bytes` lies, or npos.
std::size_t line_end(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' || bytes[i] == '\r') return i;
    return std::string_view::npos;
}

std::optional<std::string_view> opt_view(bool set, std::string_view v) {
    return set ? std::optional<std::string_view>(v) : std::nullopt;
}

std::string frame_too_large(std::size_t max) {
    return fmt::format("evento do stream maior que o limite de {} bytes", max);
}

std::string line_too_long(std::size_t max) {
    return fmt::format("linha do stream maior que o limite de {} bytes", max);
}

}  // namespace

// ------------------------------------------------------------ event stream

EventStreamReader::EventStreamReader(EventStreamOptions opts) : opts_(opts) {}

Result<void> EventStreamReader::failed(std::string text) {
    // Storing the text is what makes the failure last; the held bytes are dropped because reading
    // cannot resume in the middle of a frame.
    error_ = text;
    partial_.clear();
    reset_frame();
    return fail(std::move(text));
}

void EventStreamReader::reset_frame() {
    data_.clear();
    event_.clear();
    id_.clear();
}

bool EventStreamReader::line(std::string_view l, FrameFn fn, void* ctx) {
    if (l.empty()) {
        bool go_on = true;
        // A frame without data is not handed over but is still reset, so its event and id do not
        // carry over to the next one.
        if (data_.set)
            go_on =
                fn(ctx, EventStreamView(opt_view(event_.set, event_.value), data_.value, opt_view(id_.set, id_.value)));
        reset_frame();
        return go_on;
    }
    // A whole line holds whole characters: a CR or LF byte never lies
    // inside one.
    std::string_view value;
    if (field_value(l, "data", value)) {
        // Tests `set` rather than the value, so an empty data line counts too: "data:" followed by
        // "data:b" gives "\nb".
        if (data_.set) data_.value += '\n';
        text::append_utf8_lossy(data_.value, value);
        data_.set = true;
    } else if (field_value(l, "event", value)) {
        event_.value = text::utf8_lossy(value);
        // An id containing a NUL is ignored, leaving an earlier id of the same frame in place.
        event_.set = true;
    } else if (field_value(l, "id", value) && value.find('\0') == std::string_view::npos) {
        id_.value = text::utf8_lossy(value);
        id_.set = true;
    }
    // Comments (":...") and fields this reader does not use are skipped.
    return true;
}

Result<void> EventStreamReader::feed_frames(std::string_view bytes, FrameFn fn, void* ctx) {
    if (error_) return fail(*error_);
    if (at_start_) {
        // The byte-order mark may arrive in pieces, so `partial_` holds the bytes matched so far
        // and its size tells which one is due next. With EF in one chunk and BB 41 in the next, EF
        // BB is held, 41 does not match, and all three bytes begin the first line.
        while (!bytes.empty() && partial_.size() < kBom.size() && bytes.front() == kBom[partial_.size()]) {
            partial_ += bytes.front();
            bytes.remove_prefix(1);
        }
        if (partial_.size() == kBom.size()) {
            partial_.clear();
            at_start_ = false;
        } else if (!bytes.empty()) {
            at_start_ = false;  // what was held is the start of the first line
        } else {
            // Every byte so far fits the mark, so the decision waits for the next chunk.
            return {};
        }
    }
    // The line was already handled at its CR, so an LF opening this chunk belongs to the same line
    // end. Left in, it would read as a blank line and end the frame early.
    if (pending_cr_ && !bytes.empty()) {
        if (bytes.front() == '\n') bytes.remove_prefix(1);
        pending_cr_ = false;
    }
    const std::size_t max = opts_.max_frame_bytes;
    while (!bytes.empty()) {
        std::size_t end = line_end(bytes);
        if (end == std::string_view::npos) {
            // An unfinished line counts toward the limit together with the fields already
            // collected, so input without line ends cannot grow the buffer past it. With a limit
            // of 10, 4 bytes held, 5 arriving and 2 in the frame make 11 and fail.
            if (partial_.size() + bytes.size() + frame_size() > max) return failed(frame_too_large(max));
            partial_.append(bytes);
            break;
        }
        std::string_view l = bytes.substr(0, end);
        if (!partial_.empty()) {
            partial_.append(l);
            // From here `l` may point into `partial_`, which is therefore cleared only after
            // line() has returned.
            l = partial_;
        }
        if (l.size() + frame_size() > max) return failed(frame_too_large(max));
        bool cr = bytes[end] == '\r';
        bytes.remove_prefix(end + 1);
        if (cr) {
            // The next byte is not known yet, so the check for an LF is left to the next feed.
            if (bytes.empty())
                pending_cr_ = true;
            else if (bytes.front() == '\n')
                bytes.remove_prefix(1);
        }
        bool go_on = line(l, fn, ctx);
        partial_.clear();
        if (!go_on) return failed(std::string(kStopped));
        // Replacement characters can make a value longer than its bytes.
        if (frame_size() > max) return failed(frame_too_large(max));
    }
    return {};
}

Result<void> EventStreamReader::feed(std::string_view bytes, std::vector<EventStreamFrame>& out) {
    return feed(bytes, [&](const EventStreamView& f) {
        // The view dies with the callback, so the frame is copied. Frames completed before a
        // failure stay in `out`.
        out.push_back(f.owned());
        return true;
    });
}

Result<std::vector<EventStreamFrame>> EventStreamReader::feed(std::string_view bytes) {
    std::vector<EventStreamFrame> out;
    auto r = feed(bytes, out);
    // Unlike the appending form, this one drops the frames gathered before the error.
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

bool EventStreamReader::finish() {
    // Must be worked out before the clearing below. After a failure it is false, as failed() has
    // already emptied everything.
    bool unfinished = !partial_.empty() || data_.set || event_.set || id_.set;
    partial_.clear();
    reset_frame();
    pending_cr_ = false;
    at_start_ = true;
    error_.reset();
    return unfinished;
}

// ------------------------------------------------------------ lines

LineReader::LineReader(std::size_t max_line_bytes) : max_(max_line_bytes) {}

Result<void> LineReader::failed(std::string text) {
    partial_.clear();
    error_ = text;
    return fail(std::move(text));
}

Result<void> LineReader::feed_lines(std::string_view bytes, LineFn fn, void* ctx) {
    if (error_) return fail(*error_);
    while (!bytes.empty()) {
        // Searching bytes for LF is sound before decoding, because no multi-byte UTF-8 character
        // contains that byte.
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        if (!lf) {
            if (partial_.size() + bytes.size() > max_) return failed(line_too_long(max_));
            partial_.append(bytes);
            break;
        }
        auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data());
        std::string_view l = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        // Checked before the CR is removed, so it counts: with a limit of 3, "abc\r\n" is 4 bytes
        // and fails.
        if (partial_.size() + l.size() > max_) return failed(line_too_long(max_));
        if (!partial_.empty()) {
            partial_.append(l);
            l = partial_;
        }
        // Done after joining the pieces, so a CR that ended the previous chunk is removed as well.
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!text::is_valid_utf8(l)) {
            // Only invalid lines pay for a copy; it is kept in a member so that the view outlives
            // this block.
            decoded_ = text::utf8_lossy(l);
            l = decoded_;
        }
        bool go_on = fn(ctx, l);
        partial_.clear();
        if (!go_on) return failed(std::string(kStopped));
    }
    return {};
}

Result<void> LineReader::feed(std::string_view bytes, std::vector<std::string>& out) {
    return feed(bytes, [&](std::string_view l) {
        out.emplace_back(l);
        return true;
    });
}

Result<std::vector<std::string>> LineReader::feed(std::string_view bytes) {
    std::vector<std::string> out;
    auto r = feed(bytes, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

std::optional<std::string> LineReader::finish() {
    std::optional<std::string> last;
    // Decoded here because the held bytes never went through feed_lines' UTF-8 check.
    if (!partial_.empty() && !error_) last = text::utf8_lossy(partial_);
    partial_.clear();
    error_.reset();
    return last;
}

}  // namespace kelo::net
