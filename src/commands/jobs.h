#pragma once
// Job streams: the front end follows a back-end job (or all jobs of a
// collection) as an event stream (api/job_stream.h). Every payload reaches
// it as an event named "job-stream-{sessionId}"; cancel_job_stream stops the
// stream of a session id.
#include <string>

#include "api/job_stream.h"
#include "core/result.h"

namespace kelo::fw {
class App;
}
namespace kelo::api {
class RestClient;
class JobStreamRegistry;
}  // namespace kelo::api

namespace kelo::commands {

// GET /{collection}/jobs/{jobId}/stream. Succeeds when the stream is
// over; fails as api::follow_job_stream.
Result<void> stream_job(const std::string& collection, const std::string& job_id, const std::string& session_id,
                        api::RestClient& client, api::JobStreamRegistry& registry, fw::App& app,
                        const api::JobStreamLimits& limits = {});

// GET /{collection}/jobs/stream, otherwise as stream_job.
Result<void> stream_collection_jobs(const std::string& collection, const std::string& session_id,
                                    api::RestClient& client, api::JobStreamRegistry& registry, fw::App& app,
                                    const api::JobStreamLimits& limits = {});

// Asks the stream of `session_id` to stop, whether or not one runs.
Result<void> cancel_job_stream(const std::string& session_id, api::JobStreamRegistry& registry);

}  // namespace kelo::commands
