#pragma once
// Streamed answers: the vendors' payload handlers on top of the one
// event-stream reader and the one line reader of src/net.
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "core/result.h"
#include "net/event_stream.h"
#include "net/http_client.h"
#include "providers/http_call.h"
#include "providers/provider.h"

namespace kelo::providers {

// Receives the data of each event (or each line) of one streamed answer,
// decoded: invalid UTF-8 arrives as U+FFFD.
class PayloadHandler {
public:
    virtual ~PayloadHandler() = default;
    // An error text ends the call at once.
    virtual std::optional<std::string> on_payload(std::string_view data) = 0;
    // Every payload of one read of the body has been handed over.
    virtual void end_of_read() {}
    // The body ended normally: the answer or the call's error.
    virtual Result<ChatResult> finish() = 0;
};

// The text of one streamed answer and the events that report it. The text
// deltas of one read of the body go out as one chunk event, before any
// other event.
class AnswerText {
public:
    explicit AnswerText(const StreamCallback* on_event) : on_event_(on_event) {}
    void add(std::string_view delta) { text_.append(delta); }
    // Sends the text added since the last flush as one chunk event.
    void flush() {
        if (text_.size() == flushed_) return;
        if (on_event_) (*on_event_)(ChunkEvent{text_.substr(flushed_)});
        flushed_ = text_.size();
    }
    // Sends `ev` after the text added before it.
    void emit(StreamEvent ev) {
        flush();
        if (on_event_) (*on_event_)(std::move(ev));
    }
    bool empty() const { return text_.empty(); }
    // Flushes and hands over the whole text.
    std::string take() {
        flush();
        flushed_ = 0;
        return std::move(text_);
    }

private:
    const StreamCallback* on_event_;
    std::string text_;
    std::size_t flushed_ = 0;
};

// Turns the bytes of an event stream into payloads for a handler.
class SseDecoder {
public:
    explicit SseDecoder(PayloadHandler& handler) : handler_(handler) {}
    // An error text ends the call: a payload's, or the reader's.
    std::optional<std::string> feed(std::string_view bytes);
    Result<ChatResult> finish();

private:
    PayloadHandler& handler_;
    net::EventStreamReader reader_;
};

// Turns the bytes of a newline-delimited JSON stream into lines for a
// handler; a last line without its line end is still a line.
class LineDecoder {
public:
    explicit LineDecoder(PayloadHandler& handler) : handler_(handler) {}
    std::optional<std::string> feed(std::string_view bytes);
    Result<ChatResult> finish();

private:
    PayloadHandler& handler_;
    net::LineReader reader_;
};

// Sets the connect and silence limits and the cancel token of a chat request.
void apply_limits(net::HttpRequest& req, const HttpLimits& limits, const CancelPtr& cancel);

// Sends a streamed chat request and reads its event stream (or its lines)
// into `handler`.
Result<ChatResult> stream_events(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                                 PayloadHandler& handler);
Result<ChatResult> stream_lines(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                                PayloadHandler& handler);

}  // namespace kelo::providers
