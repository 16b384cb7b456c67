#include "net/event_stream.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "text/utf8.h"

namespace kelo::net {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kStopped = "leitura do stream interrompida";

// Where the line ends and the bytes that are not ASCII lie in 64 bytes: bit
// i stands for byte i.
struct Masks {
    std::uint64_t eol;
    std::uint64_t high;
};

// kHigh false: the high mask is left empty.
template <bool kCrEndsLines, bool kHigh>
inline Masks masks_sse2(const char* p) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    std::uint64_t eol = 0, high = 0;
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        __m128i ends = _mm_cmpeq_epi8(v, lf);
        if constexpr (kCrEndsLines) ends = _mm_or_si128(ends, _mm_cmpeq_epi8(v, cr));
        eol |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ends))) << (16 * k);
        if constexpr (kHigh) high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
    }
    return {eol, high};
#else
    Masks m{0, 0};
    for (int i = 0; i < 64; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        if (c == '\n' || (kCrEndsLines && c == '\r')) m.eol |= 1ULL << i;
        if (kHigh && (c & 0x80u)) m.high |= 1ULL << i;
    }
    return m;
#endif
}

// Calls `on_line(start, end, high)` for every line that ends in [begin, end):
// `end` points at its LF (or CR), `high` tells whether one of its bytes is
// not ASCII (for the first line: one of the bytes in this chunk). on_line
// answers where the next line starts (after `end`), or nullptr to stop.
// Returns the start of the unfinished last line, or nullptr when on_line
// stopped. kHigh false: `high` is always false.
#if defined(__x86_64__)
// The same with 32-byte registers, for processors that have them.
template <bool kCrEndsLines, bool kHigh>
__attribute__((target("avx2"))) inline Masks masks_avx2(const char* p) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    std::uint64_t eol = 0, high = 0;
    for (int k = 0; k < 2; ++k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        __m256i ends = _mm256_cmpeq_epi8(v, lf);
        if constexpr (kCrEndsLines) ends = _mm256_or_si256(ends, _mm256_cmpeq_epi8(v, cr));
        eol |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(ends))) << (32 * k);
        if constexpr (kHigh)
            high |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(v))) << (32 * k);
    }
    return {eol, high};
}
#endif

template <bool kCrEndsLines, bool kHigh, bool kAvx2>
[[gnu::always_inline]] inline Masks masks_at(const char* p) {
#if defined(__x86_64__)
    if constexpr (kAvx2) return masks_avx2<kCrEndsLines, kHigh>(p);
#endif
    return masks_sse2<kCrEndsLines, kHigh>(p);
}

template <bool kCrEndsLines, bool kHigh, bool kAvx2, class OnLine>
[[gnu::always_inline]] inline const char* scan_body(const char* begin, const char* end, OnLine& on_line) {
    const char* start = begin;
    bool carry = false;  // a byte of the current line in an earlier block is not ASCII
    alignas(16) char tail[64];
    for (const char* base = begin; base < end;) {
        auto room = static_cast<std::size_t>(end - base);
        Masks m;
        if (room >= 64) {
            m = masks_at<kCrEndsLines, kHigh, kAvx2>(base);
        } else {
            std::memset(tail, 0, sizeof tail);  // a zero is neither a line end nor high
            std::memcpy(tail, base, room);
            m = masks_at<kCrEndsLines, kHigh, kAvx2>(tail);
        }
        bool moved = false;
        while (m.eol) {
            auto i = static_cast<unsigned>(__builtin_ctzll(m.eol));
            bool high = carry || (m.high & ((1ULL << i) - 1)) != 0;
            const char* next = on_line(start, base + i, high);
            if (!next) return nullptr;
            start = next;
            carry = false;
            auto off = static_cast<std::size_t>(next - base);
            if (off >= 64) {  // the next line starts past this block
                base = next;
                moved = true;
                break;
            }
            m.eol &= ~0ULL << off;
            m.high &= ~0ULL << off;
        }
        if (moved) continue;
        carry |= m.high != 0;
        base += 64;
    }
    return start;
}

#if defined(__x86_64__)
template <bool kCrEndsLines, bool kHigh, class OnLine>
__attribute__((target("avx2"))) const char* scan_avx2(const char* begin, const char* end, OnLine& on_line) {
    return scan_body<kCrEndsLines, kHigh, true>(begin, end, on_line);
}

#endif

template <bool kCrEndsLines, bool kHigh, class OnLine>
[[gnu::always_inline]] inline const char* scan_lines(const char* begin, const char* end, OnLine& on_line) {
#if defined(__x86_64__)
    if (has_avx2()) return scan_avx2<kCrEndsLines, kHigh>(begin, end, on_line);
#endif
    return scan_body<kCrEndsLines, kHigh, false>(begin, end, on_line);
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
template <std::size_t N>
inline bool field_value(std::string_view l, const char (&name)[N], std::string_view& value) {
    constexpr std::size_t n = N - 1;
    if (l.size() < n || std::memcmp(l.data(), name, n) != 0) return false;
    if (l.size() == n) {
        value = {};
        return true;
    }
    if (l[n] != ':') return false;
    value = l.substr(n + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return true;
}

inline std::optional<std::string_view> opt_view(bool set, std::string_view v) {
    return set ? std::optional<std::string_view>(v) : std::nullopt;
}

std::string frame_too_large(std::size_t max) {
    return fmt::format("evento do stream maior que o limite de {} bytes", max);
}

std::string line_too_long(std::size_t max) { return fmt::format("linha do stream maior que o limite de {} bytes", max); }

}  // namespace

// ------------------------------------------------------------ event stream

void EventStreamReader::Field::assign(std::string_view v, bool high, bool can_borrow) {
    set = true;
    if (can_borrow && (!high || text::is_valid_utf8(v))) {
        value = v;
        borrowed = true;
        return;
    }
    own.clear();
    append_value(own, v, high);
    value = own;
    borrowed = false;
}

void EventStreamReader::Field::append_line(std::string_view v, bool high) {
    if (borrowed) {
        own.assign(value);
        borrowed = false;
    }
    own += '\n';
    append_value(own, v, high);
    value = own;
}

void EventStreamReader::Field::keep() {
    if (!borrowed) return;
    own.assign(value);
    value = own;
    borrowed = false;
}

EventStreamReader::EventStreamReader(EventStreamOptions opts) : opts_(opts) {}

Result<void> EventStreamReader::failed(std::string text) {
    error_ = text;
    partial_.clear();
    reset_frame();
    return fail(std::move(text));
}

void EventStreamReader::reset_frame() {
    data_.clear();
    event_.clear();
    id_.clear();
    frame_begin_ = nullptr;
}

[[gnu::always_inline]] inline bool EventStreamReader::line(std::string_view l, bool high, bool borrowed,
                                                           const char* next, FrameFn fn, void* ctx) {
    if (l.empty()) {
        bool go_on = true;
        if (data_.set) {
            std::string_view raw;
            if (frame_begin_) raw = std::string_view(frame_begin_, static_cast<std::size_t>(next - frame_begin_));
            go_on = fn(ctx, EventStreamView(opt_view(event_.set, event_.value), data_.value, opt_view(id_.set, id_.value),
                                            raw));
        }
        reset_frame();
        at_frame_start_ = true;
        return go_on;
    }
    std::string_view value;
    switch (l.front()) {
    case 'd':
        if (field_value(l, "data", value)) {
            if (data_.set)
                data_.append_line(value, high);
            else
                data_.assign(value, high, borrowed);
        }
        break;
    case 'e':
        if (field_value(l, "event", value)) event_.assign(value, high, borrowed);
        break;
    case 'i':
        if (field_value(l, "id", value) && value.find('\0') == std::string_view::npos) id_.assign(value, high, borrowed);
        break;
    default:  // comments (":...") and fields this reader does not use
        break;
    }
    return true;
}

Result<void> EventStreamReader::feed_frames(std::string_view bytes, FrameFn fn, void* ctx) {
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

    const char* const end = bytes.data() + bytes.size();
    const std::size_t max = opts_.max_frame_bytes;
    bool too_large = false;
    bool stopped = false;
    auto on_line = [&](const char* start, const char* e, bool high) -> const char* {
        std::string_view l(start, static_cast<std::size_t>(e - start));
        bool borrowed = true;
        if (at_frame_start_) {
            frame_begin_ = partial_.empty() ? start : nullptr;
            at_frame_start_ = false;
        }
        if (!partial_.empty()) {
            partial_.append(l);
            l = partial_;
            high = opts_.decode_utf8;  // the earlier bytes were not looked at
            borrowed = false;
        }
        if (l.size() + frame_size() > max) {
            too_large = true;
            return nullptr;
        }
        const char* next = e + 1;
        if (*e == '\r') {
            if (next == end)
                pending_cr_ = true;
            else if (*next == '\n')
                ++next;
        }
        if (!line(l, high, borrowed, next, fn, ctx)) {
            stopped = true;
            return nullptr;
        }
        partial_.clear();
        // An ASCII line adds at most its own length, which was checked
        // above; decoding replacements can add more.
        if (high && frame_size() > max) {
            too_large = true;
            return nullptr;
        }
        if (at_frame_start_ && skipper_ && next < end) next += skipper_->skip(std::string_view(next, static_cast<std::size_t>(end - next)));
        return next;
    };
    const char* rest = opts_.decode_utf8 ? scan_lines<true, true>(bytes.data(), end, on_line)
                                         : scan_lines<true, false>(bytes.data(), end, on_line);
    if (too_large) return failed(frame_too_large(max));
    if (stopped) return failed(std::string(kStopped));
    partial_.append(rest, static_cast<std::size_t>(end - rest));
    if (partial_.size() + frame_size() > max) return failed(frame_too_large(max));
    frame_begin_ = nullptr;  // a frame that goes on goes on in other bytes
    // What is borrowed from `bytes` must outlive this call.
    data_.keep();
    event_.keep();
    id_.keep();
    return {};
}

Result<void> EventStreamReader::feed(std::string_view bytes, std::vector<EventStreamFrame>& out) {
    return feed(bytes, [&](const EventStreamView& f) {
        out.push_back(f.owned());
        return true;
    });
}

Result<std::vector<EventStreamFrame>> EventStreamReader::feed(std::string_view bytes) {
    std::vector<EventStreamFrame> out;
    auto r = feed(bytes, out);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
}

bool EventStreamReader::finish() {
    bool unfinished = !partial_.empty() || data_.set || event_.set || id_.set;
    partial_.clear();
    reset_frame();
    pending_cr_ = false;
    at_start_ = true;
    at_frame_start_ = true;
    error_.reset();
    return unfinished;
}

// ------------------------------------------------------------ lines

LineReader::LineReader(std::size_t max_line_bytes, bool decode_utf8) : max_(max_line_bytes), decode_(decode_utf8) {}

Result<void> LineReader::feed_lines(std::string_view bytes, LineFn fn, void* ctx) {
    if (error_) return fail(*error_);
    bool too_long = false;
    bool stopped = false;
    const char* const end = bytes.data() + bytes.size();
    auto on_line = [&](const char* start, const char* e, bool high) -> const char* {
        std::string_view l(start, static_cast<std::size_t>(e - start));
        if (partial_.size() + l.size() > max_) {
            too_long = true;
            return nullptr;
        }
        if (!partial_.empty()) {
            partial_.append(l);
            l = partial_;
            high = true;
        }
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        bool go_on;
        if (decode_ && high && !text::is_valid_utf8(l)) {
            decoded_.clear();
            text::append_utf8_lossy(decoded_, l);
            go_on = fn(ctx, decoded_);
        } else {
            go_on = fn(ctx, l);
        }
        partial_.clear();
        if (!go_on) {
            stopped = true;
            return nullptr;
        }
        const char* next = e + 1;
        if (skipper_ && next < end) next += skipper_->skip(std::string_view(next, static_cast<std::size_t>(end - next)));
        return next;
    };
    const char* rest = decode_ ? scan_lines<false, true>(bytes.data(), end, on_line)
                               : scan_lines<false, false>(bytes.data(), end, on_line);
    auto failed = [&](std::string text) -> Result<void> {
        partial_.clear();
        error_ = text;
        return fail(std::move(text));
    };
    if (too_long) return failed(line_too_long(max_));
    if (stopped) return failed(std::string(kStopped));
    auto len = static_cast<std::size_t>(end - rest);
    if (partial_.size() + len > max_) return failed(line_too_long(max_));
    partial_.append(rest, len);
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
    if (!partial_.empty() && !error_) last = decode_ ? text::utf8_lossy(partial_) : partial_;
    partial_.clear();
    error_.reset();
    return last;
}

}  // namespace kelo::net
