#include "providers/sse_payloads.h"

#include "net/event_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "providers/fast_delta.h"
#include "providers/json_string.h"

namespace kelo::providers {

void apply_limits(net::HttpRequest& req, const HttpLimits& limits, const CancelPtr& cancel) {
    req.connect_timeout = limits.connect;
    req.idle_timeout = limits.idle;
    req.cancel = cancel;
}

namespace {

#if defined(__x86_64__)
// Whether the `n` bytes at `a` and `b` (n at least 32) are the same;
// thirty-two at a time.
__attribute__((target("avx2"))) inline bool same_bytes_avx2(const char* a, const char* b, std::size_t n) {
    auto eq32 = [](const char* x, const char* y) __attribute__((target("avx2"))) {
        __m256i vx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
        __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(vx, vy))) == 0xFFFFFFFFu;
    };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        if (!eq32(a + i, b + i)) return false;
    return i == n || eq32(a + n - 32, b + n - 32);  // the last piece overlaps the one before
}

#endif

// Whether the `n` bytes at `a` and `b` are the same; sixteen at a time.
template <bool kAvx2 = false>
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
#if defined(__x86_64__)
    if constexpr (kAvx2) {
        if (n >= 32) return same_bytes_avx2(a, b, n);
    }
#endif
#if defined(__SSE2__)
    if (n >= 16) {
        auto eq16 = [](const char* x, const char* y) {
            __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
            __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
            return _mm_movemask_epi8(_mm_cmpeq_epi8(vx, vy)) == 0xFFFF;
        };
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16)
            if (!eq16(a + i, b + i)) return false;
        return i == n || eq16(a + n - 16, b + n - 16);  // the last piece overlaps the one before
    }
#endif
    return std::memcmp(a, b, n) == 0;
}

// Remembers the bytes of the last frame (or line) around its text string,
// and takes the frames after it that differ from it only in that string.
// A JSON string holds no raw line end, so such a frame splits into the same
// lines, and its payload differs from the last one only in that string: its
// text appended to the handler's text sink and the handler's repeated()
// have the same effect as its on_payload.
class RepeatTaker final : public net::BoundarySkipper {
public:
    RepeatTaker(PayloadHandler& handler, std::size_t max_bytes) : handler_(handler), max_(max_bytes) {}

    // `payload` was just handed over; `raw` holds the bytes of its whole
    // frame (empty when they did not all arrive in one read). The handler's
    // repeated() repeats the effect of its last payload, so the
    // remembered bytes must always be those of that payload's frame: a
    // payload whose frame is not known keeps them only when it has the
    // same bytes around its text.
    void learn(std::string_view raw, std::string_view payload) {
        auto span = handler_.last_text();
        if (!span || span->end > payload.size() || !handler_.text_sink()) {
            known_ = false;
            return;
        }
        if (raw.empty()) {
            std::string_view head = std::string_view(prefix_).substr(std::min(at_, prefix_.size()));
            std::string_view tail = std::string_view(suffix_).substr(0, std::min(tail_, suffix_.size()));
            known_ = known_ && span->begin == head.size() && payload.size() - span->end == tail.size() &&
                     payload.starts_with(head) && payload.ends_with(tail);
            return;
        }
        auto rb = reinterpret_cast<std::uintptr_t>(raw.data());
        auto pb = reinterpret_cast<std::uintptr_t>(payload.data());
        if (pb < rb || pb + payload.size() > rb + raw.size()) {
            known_ = false;
            return;
        }
        at_ = pb - rb;
        tail_ = payload.size() - span->end;
        prefix_.assign(raw.substr(0, at_ + span->begin));
        suffix_.assign(raw.substr(at_ + span->end));
        joint_.assign(suffix_).append(prefix_);
        known_ = true;
    }

    std::size_t skip(std::string_view rest) override {
        if (!known_) return 0;
#if defined(__x86_64__)
        if (has_avx2()) return take_avx2(rest);
#endif
        return take<false>(rest);
    }

private:
#if defined(__x86_64__)
    __attribute__((target("avx2"))) std::size_t take_avx2(std::string_view rest) { return take<true>(rest); }
#endif

    template <bool kAvx2>
    [[gnu::always_inline]] std::size_t take(std::string_view rest) {
        const char* p = rest.data();
        const char* end = p + rest.size();
        auto room = [&](const char* at) { return static_cast<std::size_t>(end - at); };
        if (room(p) < prefix_.size() || !same_bytes<kAvx2>(p, prefix_.data(), prefix_.size())) return 0;
        std::string* text = handler_.text_sink();
        // Where the frame at `after` (its text string read) ends: 0 when it
        // does not end as the remembered one; `next_too` when the next frame
        // starts like it as well (one compare for both).
        auto frame_end = [&](const char* from, const char* after, bool& next_too) -> const char* {
            if (static_cast<std::size_t>(after - from) + suffix_.size() > max_) return nullptr;
            next_too = room(after) >= joint_.size() && same_bytes<kAvx2>(after, joint_.data(), joint_.size());
            if (!next_too && (room(after) < suffix_.size() || !same_bytes<kAvx2>(after, suffix_.data(), suffix_.size())))
                return nullptr;
            return after + suffix_.size();
        };
        // `p`: a frame whose bytes up to its text string are known to match.
        for (;;) {
            // The frames the quick string reading takes, their text written
            // straight into the answer (the handler does not touch its text
            // in repeated()).
            bool go_on = false;  // the frame at `p` needs the full string reader
            const std::size_t old = text->size();
            text->resize_and_overwrite(old + room(p), [&](char* buf, std::size_t) {
                char* w = buf + old;
                for (;;) {
                    char* mark = w;
                    const char* after = write_simple_json_string(p + prefix_.size(), end, w);
                    if (!after) {
                        w = mark;
                        go_on = true;
                        break;
                    }
                    bool next_too = false;
                    const char* next = frame_end(p, after, next_too);
                    if (!next) {
                        w = mark;
                        break;
                    }
                    handler_.repeated();
                    p = next;
                    if (!next_too) break;
                }
                return static_cast<std::size_t>(w - buf);
            });
            if (!go_on) break;
            // One frame by the full reader, then the quick way again.
            const std::size_t before = text->size();
            std::size_t n = fast_delta::append_json_string(std::string_view(p + prefix_.size(), room(p + prefix_.size())), *text);
            if (n == 0) break;
            bool next_too = false;
            const char* next = frame_end(p, p + prefix_.size() + n, next_too);
            if (!next) {
                text->resize(before);
                break;
            }
            handler_.repeated();
            p = next;
            if (!next_too) break;
        }
        return static_cast<std::size_t>(p - rest.data());
    }

    PayloadHandler& handler_;
    std::size_t max_;
    bool known_ = false;
    std::string prefix_, suffix_;
    std::string joint_;  // suffix_ then prefix_: one frame's end and the next one's start
    std::size_t at_ = 0;    // where the payload starts in prefix_
    std::size_t tail_ = 0;  // how much of suffix_ belongs to the payload
};

}  // namespace

// The payloads are handed over as the bytes arrived: the handlers check the
// text they take from them and read the rest with a parser that decodes
// invalid UTF-8 first, which is cheaper than decoding every payload here.
struct SseDecoder::Impl {
    explicit Impl(PayloadHandler& h)
        : handler(h), reader(net::EventStreamOptions{.decode_utf8 = false}),
          repeats(h, net::EventStreamOptions{}.max_frame_bytes) {
        reader.set_skipper(&repeats);
    }
    PayloadHandler& handler;
    net::EventStreamReader reader;
    RepeatTaker repeats;
};

SseDecoder::SseDecoder(PayloadHandler& handler) : impl_(std::make_unique<Impl>(handler)) {}
SseDecoder::~SseDecoder() = default;

std::optional<std::string> SseDecoder::feed(std::string_view bytes) {
    // Frames completed before a failure are still handled, in order.
    std::optional<std::string> stop;
    auto fed = impl_->reader.feed(bytes, [&](const net::EventStreamView& frame) {
        stop = impl_->handler.on_payload(frame.data);
        if (!stop) impl_->repeats.learn(frame.raw, frame.data);
        return !stop;
    });
    impl_->handler.end_of_read();
    if (stop) return stop;
    if (!fed) return "stream error: " + fed.error();
    return std::nullopt;
}

Result<ChatResult> SseDecoder::finish() {
    impl_->reader.finish();  // an unfinished event is not an event
    return impl_->handler.finish();
}

struct LineDecoder::Impl {
    explicit Impl(PayloadHandler& h)
        : handler(h), reader(net::LineReader::kDefaultMaxLine, false),
          repeats(h, net::LineReader::kDefaultMaxLine + 1) {
        reader.set_skipper(&repeats);
    }
    PayloadHandler& handler;
    net::LineReader reader;
    RepeatTaker repeats;
};

LineDecoder::LineDecoder(PayloadHandler& handler) : impl_(std::make_unique<Impl>(handler)) {}
LineDecoder::~LineDecoder() = default;

std::optional<std::string> LineDecoder::feed(std::string_view bytes) {
    std::optional<std::string> stop;
    const char* end = bytes.data() + bytes.size();
    auto fed = impl_->reader.feed(bytes, [&](std::string_view line) {
        stop = impl_->handler.on_payload(line);
        if (!stop) {
            // The line and its LF, when they lie in `bytes` as they are (no
            // CR dropped, not decoded, not pieced together).
            auto lb = reinterpret_cast<std::uintptr_t>(line.data());
            auto bb = reinterpret_cast<std::uintptr_t>(bytes.data());
            auto le = lb + line.size();
            bool as_is = lb >= bb && le < reinterpret_cast<std::uintptr_t>(end) && line.data()[line.size()] == '\n';
            impl_->repeats.learn(as_is ? std::string_view(line.data(), line.size() + 1) : std::string_view{}, line);
        }
        return !stop;
    });
    impl_->handler.end_of_read();
    if (stop) return stop;
    if (!fed) return "stream error: " + fed.error();
    return std::nullopt;
}

Result<ChatResult> LineDecoder::finish() {
    // A last line without its line end is still a line.
    if (auto last = impl_->reader.finish()) {
        auto stop = impl_->handler.on_payload(*last);
        impl_->handler.end_of_read();
        if (stop) return fail(*stop);
    }
    return impl_->handler.finish();
}

namespace {

template <class Decoder>
Result<ChatResult> stream_with(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                               PayloadHandler& handler) {
    Decoder decoder(handler);
    BodySink sink = [&](std::string_view piece) { return decoder.feed(piece); };
    auto sent = vendor_send(client, std::move(req), texts, &sink);
    if (!sent) return fail(sent.error());
    return decoder.finish();
}

}  // namespace

Result<ChatResult> stream_events(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                                 PayloadHandler& handler) {
    return stream_with<SseDecoder>(client, std::move(req), texts, handler);
}

Result<ChatResult> stream_lines(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                                PayloadHandler& handler) {
    return stream_with<LineDecoder>(client, std::move(req), texts, handler);
}

}  // namespace kelo::providers
