#pragma once
// Streamed answers: the vendors' payload handlers on top of the one
// event-stream reader and the one line reader of src/net.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "core/result.h"
#include "net/http_client.h"
#include "providers/http_call.h"
#include "providers/provider.h"

namespace kelo::providers {

// Where a string lies in a payload: from its opening quote to one past its
// closing one.
struct TextSpan {
    std::size_t begin = 0, end = 0;
};

// Receives the data of each event (or each line) of one streamed answer,
// as the bytes arrived: it may hold invalid UTF-8.
class PayloadHandler {
public:
    virtual ~PayloadHandler() = default;
    // An error text ends the call at once.
    virtual std::optional<std::string> on_payload(std::string_view data) = 0;
    // Where the text string lay in the payload just handed over, when it was
    // a text delta of the one layout the handler reads without its parser.
    virtual std::optional<TextSpan> last_text() const { return std::nullopt; }
    // Where the text of the answer is appended; nullptr when the handler
    // takes no repeated payloads.
    virtual std::string* text_sink() { return nullptr; }
    // A payload that differs from the one just handed over only in its text
    // string was read, its text already appended to text_sink(): the rest of
    // the effect handing it over would have. It must leave the text sink
    // alone (it runs while the decoder writes into it).
    virtual void repeated() {}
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
    // Where text deltas are appended.
    std::string& pending() { return text_; }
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

// Turns the bytes of an event stream into payloads for a handler. Frames
// that repeat the bytes of the frame before them around another text
// string (nearly every frame of an answer) go to the handler as that text,
// without being split into lines or read as JSON again.
class SseDecoder {
public:
    explicit SseDecoder(PayloadHandler& handler);
    ~SseDecoder();
    SseDecoder(const SseDecoder&) = delete;
    SseDecoder& operator=(const SseDecoder&) = delete;
    std::optional<std::string> feed(std::string_view bytes);
    Result<ChatResult> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Turns the bytes of a newline-delimited JSON stream into lines for a
// handler; repeated lines are taken like repeated frames above.
class LineDecoder {
public:
    explicit LineDecoder(PayloadHandler& handler);
    ~LineDecoder();
    LineDecoder(const LineDecoder&) = delete;
    LineDecoder& operator=(const LineDecoder&) = delete;
    std::optional<std::string> feed(std::string_view bytes);
    Result<ChatResult> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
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
