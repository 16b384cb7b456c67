/*
 * Follows job streams of the back end and hands their payloads to the page as app events. Both
 * stream commands build a URL from the client's base address and then share one path, follow(),
 * which differs for them in nothing but that URL. The session id sent by the page ties the parts
 * together: it names the event, goes to the registry with the stream, and is what a later cancel
 * passes to the same registry.
 */
#include "commands/jobs.h"

#include "api/job_stream_registry.h"
#include "api/rest_client.h"
#include "commands/catalogue.h"
#include "framework/app.h"

namespace kelo::commands {
namespace {

// The stream's payloads as events named "job-stream-{sessionId}".
Result<void> follow(const std::string& url, const std::string& session_id, api::RestClient& client,
                    api::JobStreamRegistry& registry, fw::App& app, const api::JobStreamLimits& limits) {
    // Two streams given the same session id would emit under one event name, and the page couldn't
    // tell their payloads apart by it.
    const std::string event = "job-stream-" + session_id;
    // The result of emit is dropped, so an event that can't be delivered doesn't end the stream.
    // The callback holds `event` and `app` by reference, so it must not be called once
    // follow_job_stream has returned.
    return api::follow_job_stream(
        url, session_id, client, registry, [&](const nlohmann::json& payload) { (void)app.emit(event, payload); },
        limits);
}

}  // namespace

Result<void> stream_job(const std::string& collection, const std::string& job_id, const std::string& session_id,
                        api::RestClient& client, api::JobStreamRegistry& registry, fw::App& app,
                        const api::JobStreamLimits& limits) {
    return follow(api::job_stream_url(client.base_url(), collection, job_id), session_id, client, registry, app,
                  limits);
}

Result<void> stream_collection_jobs(const std::string& collection, const std::string& session_id,
                                    api::RestClient& client, api::JobStreamRegistry& registry, fw::App& app,
                                    const api::JobStreamLimits& limits) {
    return follow(api::collection_jobs_stream_url(client.base_url(), collection), session_id, client, registry, app,
                  limits);
}

Result<void> cancel_job_stream(const std::string& session_id, api::JobStreamRegistry& registry) {
    // The answer is success once the registry's call returns; the page isn't told whether a stream
    // was running under that id.
    registry.cancel(session_id);
    return {};
}

// ------------------------------------------------------------ the commands

struct StreamJobArgs {
    std::string collection;
    std::string job_id;
    std::string session_id;
};
constexpr auto json_record(kelo::json::Tag<StreamJobArgs>) {
    using A = StreamJobArgs;
    return kelo::json::record<A>("StreamJobArgs", kelo::json::field("collection", &A::collection),
                                 kelo::json::field("jobId", &A::job_id),
                                 kelo::json::field("sessionId", &A::session_id));
}
struct StreamCollectionJobsArgs {
    std::string collection;
    std::string session_id;
};
constexpr auto json_record(kelo::json::Tag<StreamCollectionJobsArgs>) {
    using A = StreamCollectionJobsArgs;
    return kelo::json::record<A>("StreamCollectionJobsArgs", kelo::json::field("collection", &A::collection),
                                 kelo::json::field("sessionId", &A::session_id));
}
struct CancelJobStreamArgs {
    std::string session_id;
};
constexpr auto json_record(kelo::json::Tag<CancelJobStreamArgs>) {
    return kelo::json::record<CancelJobStreamArgs>("CancelJobStreamArgs",
                                                   kelo::json::field("sessionId", &CancelJobStreamArgs::session_id));
}

// The limits are left out here, so a stream started by the page runs with the declaration's
// default ones. The answer carries no data: payloads reach the page through the events alone.
Result<void> stream_job(Context& c, const StreamJobArgs& a) {
    return c.with<api::RestClient, api::JobStreamRegistry>([&](api::RestClient& r, api::JobStreamRegistry& j) {
        return stream_job(a.collection, a.job_id, a.session_id, r, j, c.app);
    });
}
Result<void> stream_collection_jobs(Context& c, const StreamCollectionJobsArgs& a) {
    return c.with<api::RestClient, api::JobStreamRegistry>([&](api::RestClient& r, api::JobStreamRegistry& j) {
        return stream_collection_jobs(a.collection, a.session_id, r, j, c.app);
    });
}
// Asks for the registry alone, so cancelling works without a registered REST client.
Result<void> cancel_job_stream(Context& c, const CancelJobStreamArgs& a) {
    return c.with<api::JobStreamRegistry>(
        [&](api::JobStreamRegistry& j) { return cancel_job_stream(a.session_id, j); });
}

std::span<const Command> job_commands() {
    // The stream commands run as tasks because their handlers don't return before
    // follow_job_stream does, which on the event loop's thread would block the window.
    static const Command list[] = {
        command("cancel_job_stream", Runs::Task, &cancel_job_stream),
        command("stream_collection_jobs", Runs::Task, &stream_collection_jobs),
        command("stream_job", Runs::Task, &stream_job),
    };
    return list;
}

}  // namespace kelo::commands
