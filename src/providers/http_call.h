#pragma once
// How the model providers talk HTTP: one request, the vendor's error texts,
// and the time limits that keep a call from hanging for ever.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/http_client.h"

namespace kelo::providers {

// Limits of a chat request. The idle limit is the longest silence between
// received bytes, so it never cuts an answer that is still arriving.
struct HttpLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    std::chrono::milliseconds idle{std::chrono::minutes(5)};
};

struct VendorTexts {
    std::string vendor;  // "Anthropic", "OpenAI", "Ollama", "LM Studio"
    // Text of a request that could not be sent, from the client's
    // description; "{vendor} request failed: {}" when not set.
    std::function<std::string(std::string_view)> request_failed;
};

// Called with each piece of a 2xx body; returns an error text to end the call.
using BodySink = std::function<std::optional<std::string>(std::string_view)>;

// Sends `req`. With a sink, a 2xx body goes to it piece by piece; without
// one, the whole 2xx body is returned. A collected body is bounded by the
// request's max_body (2xx) or max_error_body (other statuses). Errors:
// - not sent: request_failed(...);
// - status outside 200-299: "{vendor} {status} — {body}" with the body (its
//   first max_error_body bytes);
// - body broken off: "stream error: {}" (streaming) or
//   "{vendor} parse failed: {}" (whole body, also when it passes max_body).
Result<std::string> vendor_send(const net::HttpClient& client, net::HttpRequest req, const VendorTexts& texts,
                                const BodySink* sink);

// A response body as text, decoded by the charset its Content-Type declares
// (UTF-8 when none), invalid sequences replaced.
std::string body_text(const net::Headers& headers, std::string_view body);

// A GET or POST with a total time limit, for model lists and checks. The
// error is a request that got no answer; a body that broke off after the
// status came, or passed the request's body limits, is reported in
// body_error.
struct ProbeResult {
    long status = 0;
    std::string body;
    net::Headers headers;
    std::optional<std::string> body_error;
};
std::expected<ProbeResult, net::HttpError> probe(const net::HttpClient& client, net::HttpRequest req,
                                                 std::chrono::milliseconds total);

}  // namespace kelo::providers

namespace kelo::providers {

// The call's error when the vendor reports an error inside a 2xx stream.
std::string stream_error_text(std::string_view vendor, std::string_view detail);
// The call's error when a stream ends before the vendor's final event.
std::string stream_cut_short_text(std::string_view vendor);

}  // namespace kelo::providers
