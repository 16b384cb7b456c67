#include "net/event_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.h"

namespace kelo::net {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Finds the first CR or LF in [p, end), or nullptr when there is none, in
// one pass over the bytes. `high` tells whether a byte before it (or before
// `end`) is not ASCII, so that pure ASCII lines can skip UTF-8 decoding.
inline const char* find_line_end(const char* p, const char* end, bool& high) {
    unsigned hi = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        auto h = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (m) {
            unsigned i = static_cast<unsigned>(__builtin_ctz(m));
            hi |= h & ((1u << i) - 1);
            high = hi != 0;
            return p + i;
        }
        hi |= h;
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '\n' || c == '\r') {
            high = hi != 0;
            return p;
        }
        hi |= c & 0x80u;
    }
    high = hi != 0;
    return nullptr;
}

// Appends a field value: ASCII as it is, anything else decoded lossily.
inline void append_value(std::string& out, std::string_view value, bool high) {
    if (high)
        text::append_utf8_lossy(out, value);
    else
        out.append(value);
}

// When line `l` is the field `name` ("name" alone or "name:value"), its
// value without the one optional blank after the colon.
inline bool field_value(std::string_view l, std::string_view name, std::string_view& value) {
    if (l.size() < name.size() || std::memcmp(l.data(), name.data(), name.size()) != 0) return false;
    if (l.size() == name.size()) {
        value = {};
        return true;
    }
    if (l[name.size()] != ':') return false;
    value = l.substr(name.size() + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return true;
}

// `field` set to an empty text, keeping its buffer when it had one.
inline std::string& emptied(std::optional<std::string>& field) {
    if (field) {
        field->clear();
        return *field;
    }
    return field.emplace();
}

inline bool has_nul(std::string_view s) {
    for (char c : s)
        if (c == '\0') return true;
    return false;
}

// A frame's data buffer starts with the size of the previous frame's data,
// up to this much, so that a frame of several data lines is usually
// allocated once.
constexpr std::size_t kDataHintBytes = 4096;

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

[[gnu::always_inline]] inline void EventStreamReader::line(std::string_view l, bool high,
                                                           std::vector<EventStreamFrame>& out) {
    if (l.empty()) {
        if (has_data_) {
            data_hint_ = std::min(data_.size(), kDataHintBytes);
            out.emplace_back(std::move(event_), std::move(data_), std::move(id_));
        }
        reset_frame();
        return;
    }
    std::string_view value;
    switch (l.front()) {
    case 'd':
        if (field_value(l, "data", value)) {
            if (has_data_)
                data_ += '\n';
            else if (data_.capacity() < data_hint_)
                data_.reserve(data_hint_);  // one allocation for a frame like the last one
            has_data_ = true;
            append_value(data_, value, high);
        }
        break;
    case 'e':
        if (field_value(l, "event", value)) {
            append_value(emptied(event_), value, high);
        }
        break;
    case 'i':
        if (field_value(l, "id", value) && !has_nul(value)) {
            append_value(emptied(id_), value, high);
        }
        break;
    default:  // comments (":...") and fields this reader does not use
        break;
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
    while (p < end) {
        bool high = false;
        const char* e = find_line_end(p, end, high);
        if (!e) {
            partial_.append(p, static_cast<std::size_t>(end - p));
            if (partial_.size() + frame_size() > opts_.max_frame_bytes) return failed(frame_too_large(opts_.max_frame_bytes));
            break;
        }
        std::string_view l(p, static_cast<std::size_t>(e - p));
        if (!partial_.empty()) {
            partial_.append(l);
            l = partial_;
            high = true;  // the earlier bytes were not looked at
        }
        if (l.size() + frame_size() > opts_.max_frame_bytes) return failed(frame_too_large(opts_.max_frame_bytes));
        line(l, high, out);
        partial_.clear();
        // An ASCII line adds at most its own length, which was checked
        // above; decoding replacements can add more.
        if (high && frame_size() > opts_.max_frame_bytes) return failed(frame_too_large(opts_.max_frame_bytes));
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
