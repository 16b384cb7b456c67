#pragma once
// Job streams: the front end follows a back-end job (or all jobs of a
// collection) as an event stream. Every frame with data, every error and the
// end reach it as events named "job-stream-{sessionId}", whose payload's
// "type" is "event", "error", "cancelled" or "end"; cancel_job_stream stops
// the stream of a session id. A stream replaced by a newer one under the
// same session id ends without another event: the name is the newer one's.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace kelo::fw {
class App;
}
namespace kelo::api {
class RestClient;
class JobStreamRegistry;
}  // namespace kelo::api
namespace kelo::net {
struct EventStreamView;
}

namespace kelo::commands {

struct JobStreamLimits {
    // Longest silence of the back end before the stream is given up (it
    // sends a heartbeat every 15 seconds).
    std::chrono::milliseconds idle{std::chrono::seconds(45)};
    std::size_t max_frame_bytes = 8u << 20;
};

// GET /{collection}/jobs/{jobId}/stream. Answers null when the stream is
// over; fails with "No JWT", "invalid jwt header: failed to parse header
// value", "connect failed: {}" or "HTTP {status}: {body}" (the body's first
// 64 KiB; the rest is not read).
Result<nlohmann::ordered_json> stream_job(const std::string& collection, const std::string& job_id,
                                          const std::string& session_id, api::RestClient& client,
                                          api::JobStreamRegistry& registry, fw::App& app,
                                          const JobStreamLimits& limits = {});

// GET /{collection}/jobs/stream, otherwise as stream_job.
Result<nlohmann::ordered_json> stream_collection_jobs(const std::string& collection, const std::string& session_id,
                                                      api::RestClient& client, api::JobStreamRegistry& registry,
                                                      fw::App& app, const JobStreamLimits& limits = {});

// Asks the stream of `session_id` to stop; null whether or not one runs.
Result<nlohmann::ordered_json> cancel_job_stream(const std::string& session_id, api::JobStreamRegistry& registry);

// The "event" payload of a frame: its event name (white space trimmed) or
// null, and its data lines (leading white space removed, joined with LF)
// parsed as one JSON value, or as a JSON string when they are not JSON.
nlohmann::json job_stream_event(const net::EventStreamView& frame);

// "stream idle: nenhum frame em 45s (heartbeat do servidor a cada 15s)".
std::string idle_timeout_message(std::chrono::seconds idle = std::chrono::seconds(45));

}  // namespace kelo::commands
