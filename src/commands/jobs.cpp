#include "commands/jobs.h"

#include "api/job_stream_registry.h"
#include "api/rest_client.h"
#include "framework/app.h"

namespace kelo::commands {
namespace {

// The stream's payloads as events named "job-stream-{sessionId}".
Result<nlohmann::ordered_json> follow(const std::string& url, const std::string& session_id, api::RestClient& client,
                                      api::JobStreamRegistry& registry, fw::App& app,
                                      const api::JobStreamLimits& limits) {
    const std::string event = "job-stream-" + session_id;
    auto done = api::follow_job_stream(
        url, session_id, client, registry, [&](const nlohmann::json& payload) { (void)app.emit(event, payload); },
        limits);
    if (!done) return fail(std::move(done.error()));
    return nullptr;
}

}  // namespace

Result<nlohmann::ordered_json> stream_job(const std::string& collection, const std::string& job_id,
                                          const std::string& session_id, api::RestClient& client,
                                          api::JobStreamRegistry& registry, fw::App& app,
                                          const api::JobStreamLimits& limits) {
    return follow(api::job_stream_url(client.base_url(), collection, job_id), session_id, client, registry, app,
                  limits);
}

Result<nlohmann::ordered_json> stream_collection_jobs(const std::string& collection, const std::string& session_id,
                                                      api::RestClient& client, api::JobStreamRegistry& registry,
                                                      fw::App& app, const api::JobStreamLimits& limits) {
    return follow(api::collection_jobs_stream_url(client.base_url(), collection), session_id, client, registry, app,
                  limits);
}

Result<nlohmann::ordered_json> cancel_job_stream(const std::string& session_id, api::JobStreamRegistry& registry) {
    registry.cancel(session_id);
    return nullptr;
}

}  // namespace kelo::commands
