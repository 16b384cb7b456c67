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

// Receives the data of each event (or each line) of one streamed answer.
class PayloadHandler {
public:
    virtual ~PayloadHandler() = default;
    // An error text ends the call at once.
    virtual std::optional<std::string> on_payload(std::string_view data) = 0;
    // The body ended normally: the answer or the call's error.
    virtual Result<ChatResult> finish() = 0;
};

// Turns the bytes of an event stream into payloads for a handler.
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

// Turns the bytes of a newline-delimited JSON stream into lines for a handler.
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
