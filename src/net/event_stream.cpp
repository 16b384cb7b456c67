#include "net/event_stream.h"

#include <fmt/format.h>

#include <cstring>

#include "text/utf8.h"

namespace kelo::net {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Finds the next CR or LF in [p, end). `next_lf` caches the position of the
// next LF so that streams with CR-only line ends are not scanned again and
// again.
const char* find_line_end(const char* p, const char* end, const char*& next_lf) {
    if (next_lf < p) {
        next_lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!next_lf) next_lf = end;
    }
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(next_lf - p)));
    if (cr) return cr;
    return next_lf < end ? next_lf : nullptr;
}

std::string frame_too_large(std::size_t max) {
    return fmt::format("evento do stream maior que o limite de {} bytes", max);
}

}  // namespace

// ------------------------------------------------------------ event stream

EventStreamReader::EventStreamReader(EventStreamOptions opts) : opts_(opts) {}

Result<void> EventStreamReader::failed(std::string text) {
    error_ = text;
    partial_.clear();
    reset_frame();
    return fail(std::move(text));
}

void EventStreamReader::reset_frame() {
    data_.clear();
    has_data_ = false;
    event_.reset();
    id_.reset();
}

void EventStreamReader::line(std::string_view l, std::vector<EventStreamFrame>& out) {
    if (l.empty()) {
        if (has_data_) out.push_back(EventStreamFrame{std::move(event_), std::move(data_), std::move(id_)});
        reset_frame();
        return;
    }
    if (l.front() == ':') return;
    std::size_t colon = l.find(':');
    std::string_view field = l.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "data") {
        if (has_data_) data_ += '\n';
        has_data_ = true;
        text::append_utf8_lossy(data_, value);
    } else if (field == "event") {
        event_.emplace();
        text::append_utf8_lossy(*event_, value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) {
            id_.emplace();
            text::append_utf8_lossy(*id_, value);
        }
    }
}

Result<void> EventStreamReader::feed(std::string_view bytes, std::vector<EventStreamFrame>& out) {
    if (error_) return fail(*error_);
    if (at_start_) {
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
            return {};
        }
    }
    if (pending_cr_ && !bytes.empty()) {
        if (bytes.front() == '\n') bytes.remove_prefix(1);
        pending_cr_ = false;
    }
    auto frame_size = [&] {
        return data_.size() + (event_ ? event_->size() : 0) + (id_ ? id_->size() : 0);
    };

    const char* p = bytes.data();
    const char* end = p + bytes.size();
    const char* next_lf = nullptr;
    while (p < end) {
        const char* e = find_line_end(p, end, next_lf);
        if (!e) {
            partial_.append(p, static_cast<std::size_t>(end - p));
            if (partial_.size() + frame_size() > opts_.max_frame_bytes) return failed(frame_too_large(opts_.max_frame_bytes));
            break;
        }
        std::string_view l(p, static_cast<std::size_t>(e - p));
        if (!partial_.empty()) {
            partial_.append(l);
            l = partial_;
        }
        if (l.size() + frame_size() > opts_.max_frame_bytes) return failed(frame_too_large(opts_.max_frame_bytes));
        line(l, out);
        partial_.clear();
        if (frame_size() > opts_.max_frame_bytes) return failed(frame_too_large(opts_.max_frame_bytes));
        if (*e == '\r') {
            if (e + 1 == end) {
                pending_cr_ = true;
                p = end;
                break;
            }
            p = e[1] == '\n' ? e + 2 : e + 1;
        } else {
            p = e + 1;
        }
    }
    return {};
}

Result<std::vector<EventStreamFrame>> EventStreamReader::feed(std::string_view bytes) {
    std::vector<EventStreamFrame> out;
    auto r = feed(bytes, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

bool EventStreamReader::finish() {
    bool unfinished = !partial_.empty() || has_data_ || event_ || id_;
    partial_.clear();
    reset_frame();
    pending_cr_ = false;
    at_start_ = true;
    error_.reset();
    return unfinished;
}

// ------------------------------------------------------------ lines

LineReader::LineReader(std::size_t max_line_bytes) : max_(max_line_bytes) {}

Result<void> LineReader::feed(std::string_view bytes, std::vector<std::string>& out) {
    if (error_) return fail(*error_);
    auto emit = [&](std::string_view l) {
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        out.emplace_back();
        text::append_utf8_lossy(out.back(), l);
    };
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        std::size_t len = static_cast<std::size_t>((e ? e : end) - p);
        if (partial_.size() + len > max_) {
            partial_.clear();
            error_ = fmt::format("linha do stream maior que o limite de {} bytes", max_);
            return fail(*error_);
        }
        if (!e) {
            partial_.append(p, len);
            break;
        }
        if (partial_.empty()) {
            emit(std::string_view(p, len));
        } else {
            partial_.append(p, len);
            emit(partial_);
            partial_.clear();
        }
        p = e + 1;
    }
    return {};
}

Result<std::vector<std::string>> LineReader::feed(std::string_view bytes) {
    std::vector<std::string> out;
    auto r = feed(bytes, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

std::optional<std::string> LineReader::finish() {
    std::optional<std::string> last;
    if (!partial_.empty() && !error_) last = text::utf8_lossy(partial_);
    partial_.clear();
    error_.reset();
    return last;
}

}  // namespace kelo::net
