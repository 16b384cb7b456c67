/*
 * Carries a streamed chat answer from the network into a vendor's payload handler. The request
 * goes out with a sink that passes each piece of the body to a decoder, which cuts it into events
 * or lines for the handler. An error text from the handler or the reader ends the call, and the
 * handler is asked for its result only after a successful send.
 */
#include "providers/sse_payloads.h"

namespace kelo::providers {

void apply_limits(net::HttpRequest& req, const HttpLimits& limits, const CancelPtr& cancel) {
    req.connect_timeout = limits.connect;
    req.idle_timeout = limits.idle;
    req.cancel = cancel;
}

std::optional<std::string> SseDecoder::feed(std::string_view bytes) {
    // Frames completed before a failure are still handled, in order.
    std::optional<std::string> stop;
    auto fed = reader_.feed(bytes, [&](const net::EventStreamView& frame) {
        stop = handler_.on_payload(frame.data);
        return !stop;
    });
    // Runs after a stop too, so the handler can still pass on what this read gathered before the
    // error.
    handler_.end_of_read();
    // The handler's error goes first, ahead of whatever the reader reports for a feed that was cut
    // short.
    if (stop) return stop;
    if (!fed) return "stream error: " + fed.error();
    return std::nullopt;
}

Result<ChatResult> SseDecoder::finish() {
    reader_.finish();  // an unfinished event is not an event
    return handler_.finish();
}

std::optional<std::string> LineDecoder::feed(std::string_view bytes) {
    std::optional<std::string> stop;
    auto fed = reader_.feed(bytes, [&](std::string_view line) {
        stop = handler_.on_payload(line);
        return !stop;
    });
    handler_.end_of_read();
    if (stop) return stop;
    if (!fed) return "stream error: " + fed.error();
    return std::nullopt;
}

Result<ChatResult> LineDecoder::finish() {
    // The last line counts as a read of its own, hence the end_of_read after it.
    if (auto last = reader_.finish()) {
        auto stop = handler_.on_payload(*last);
        handler_.end_of_read();
        if (stop) return fail(*stop);
    }
    return handler_.finish();
}

namespace {

template <class Decoder>
Result<ChatResult> stream_with(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                               PayloadHandler& handler) {
    Decoder decoder(handler);
    // The sink refers to the local decoder and vendor_send gets its address, so both must live
    // until the send returns.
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
