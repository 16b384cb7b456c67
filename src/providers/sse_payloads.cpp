#include "providers/sse_payloads.h"

#include "net/event_stream.h"

namespace kelo::providers {

void apply_limits(net::HttpRequest& req, const HttpLimits& limits, const CancelPtr& cancel) {
    req.connect_timeout = limits.connect;
    req.idle_timeout = limits.idle;
    req.cancel = cancel;
}

struct SseDecoder::Impl {
    PayloadHandler& handler;
    net::EventStreamReader reader;
};

SseDecoder::SseDecoder(PayloadHandler& handler) : impl_(std::make_unique<Impl>(Impl{handler, net::EventStreamReader{}})) {}
SseDecoder::~SseDecoder() = default;

std::optional<std::string> SseDecoder::feed(std::string_view bytes) {
    // Frames completed before a failure are still handled, in order.
    std::optional<std::string> stop;
    auto fed = impl_->reader.feed(bytes, [&](const net::EventStreamView& frame) {
        stop = impl_->handler.on_payload(frame.data);
        return !stop;
    });
    if (stop) return stop;
    if (!fed) return "stream error: " + fed.error();
    return std::nullopt;
}

Result<ChatResult> SseDecoder::finish() {
    impl_->reader.finish();  // an unfinished event is not an event
    return impl_->handler.finish();
}

struct LineDecoder::Impl {
    PayloadHandler& handler;
    net::LineReader reader;
};

LineDecoder::LineDecoder(PayloadHandler& handler) : impl_(std::make_unique<Impl>(Impl{handler, net::LineReader{}})) {}
LineDecoder::~LineDecoder() = default;

std::optional<std::string> LineDecoder::feed(std::string_view bytes) {
    std::optional<std::string> stop;
    auto fed = impl_->reader.feed(bytes, [&](std::string_view line) {
        stop = impl_->handler.on_payload(line);
        return !stop;
    });
    if (stop) return stop;
    if (!fed) return "stream error: " + fed.error();
    return std::nullopt;
}

Result<ChatResult> LineDecoder::finish() {
    // A last line without its line end is still a line.
    if (auto last = impl_->reader.finish())
        if (auto stop = impl_->handler.on_payload(*last)) return fail(*stop);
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
