#pragma once
// The engine of a job stream: one GET of a back-end job's event stream,
// kept in the JobStreamRegistry under the session id the front end chose
// for as long as it runs. Every frame with data, every error and the end go
// to the caller's sink as payloads whose "type" is "event", "error",
// "cancelled" or "end"; a stream replaced by a newer one under the same
// session id goes on without another payload.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelo::net {
struct EventStreamView;
}

namespace kelo::api {

class RestClient;
class JobStreamRegistry;

struct JobStreamLimits {
    // Longest silence of the back end before the stream is given up (it
    // sends a heartbeat every 15 seconds).
    std::chrono::milliseconds idle{std::chrono::seconds(45)};
    std::size_t max_frame_bytes = 8u << 20;
};

// "{base}/{collection}/jobs/{jobId}/stream" and "{base}/{collection}/jobs/stream",
// each id one encoded path segment.
std::string job_stream_url(std::string_view base_url, std::string_view collection, std::string_view job_id);
std::string collection_jobs_stream_url(std::string_view base_url, std::string_view collection);

using JobStreamSink = std::function<void(const nlohmann::json& payload)>;

// Follows the stream at `url` with the client's token until it ends, fails
// or its registry entry is cancelled, and returns once the "end" payload
// was given. Fails, before any request, with "No JWT" or "invalid jwt
// header: failed to parse header value"; after an "error" payload with the
// same message, with "connect failed: {}" or "HTTP {status}: {body}" (the
// body's first 64 KiB; the rest is not read). A broken or silent stream
// ends normally after its "error" payload.
Result<void> follow_job_stream(const std::string& url, const std::string& session_id, const RestClient& client,
                               JobStreamRegistry& registry, const JobStreamSink& sink,
                               const JobStreamLimits& limits = {});

// The "event" payload of a frame: its event name (white space trimmed) or
// null, and its data lines (leading white space removed, joined with LF)
// parsed as one JSON value, or as a JSON string when they are not JSON.
nlohmann::json job_stream_event(const net::EventStreamView& frame);

// "stream idle: nenhum frame em 45s (heartbeat do servidor a cada 15s)".
std::string idle_timeout_message(std::chrono::seconds idle = std::chrono::seconds(45));

}  // namespace kelo::api
