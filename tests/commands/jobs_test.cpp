/*
 * Runs the job stream commands against a fake back end that plays scripted event streams, and
 * checks the command's answer, the events sent to the page and the registry of running streams.
 * stream_job returns when its stream is over, so the cancelling test runs it on a second thread
 * and reaches it through the shared registry. Events carry the session id in their name, which is
 * how the tests tell one stream's events from another's.
 */
#include "commands/jobs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "api/job_stream_registry.h"
#include "api/rest_client.h"
#include "fakes/kelo_backend.h"
#include "fakes/page_answer.h"
#include "fakes/test_app.h"
#include "fakes/wait.h"
#include "net/event_stream.h"

namespace kelo::commands {
namespace {

using nlohmann::json;
using test::EventStreamScript;
using test::sse_frame;
using namespace std::chrono_literals;

class JobStreams : public ::testing::Test {
protected:
    JobStreams() : client(backend.base_url()) { client.set_token("tok-user"); }

    // The payloads of the events of one session, in order of emission.
    std::vector<json> events(const std::string& session = "s1") {
        std::vector<json> out;
        // The whole name is compared, so asking for "s1" does not pick up the events of a session
        // "s10".
        for (auto& e : app.events().snapshot())
            if (e.event == "job-stream-" + session) out.push_back(json::parse(e.payload_json));
        return out;
    }

    ::testing::AssertionResult wait_for_events(std::size_t n, const std::string& session = "s1") {
        // Waiting for at least n lets a further event arrive between two polls without missing the
        // mark; the exact list is left to the caller.
        return test::wait_until(std::to_string(n) + " events of " + session, 5s,
                                [&] { return events(session).size() >= n; });
    }

    Result<nlohmann::ordered_json> run(const std::string& collection = "cards", const std::string& job = "j1",
                                       const std::string& session = "s1") {
        return kelo::test::page_answer(stream_job(collection, job, session, client, registry, app.app(), limits));
    }

    std::future<Result<nlohmann::ordered_json>> run_async(const std::string& session = "s1") {
        // The session is captured by value because the caller's string may be gone before the
        // thread reads it. The future's destructor waits for the thread, so the fixture outlives
        // the run.
        return std::async(std::launch::async, [this, session] { return run("cards", "j1", session); });
    }

    void script(EventStreamScript s) { backend.set_job_stream("cards", "j1", std::move(s)); }

    static json event(json data, json name = nullptr) { return {{"type", "event"}, {"event", name}, {"data", data}}; }
    static json of_type(const char* type) { return {{"type", type}}; }
    static json error(const std::string& message) { return {{"type", "error"}, {"message", message}}; }

    // Declared before the client, which is constructed from its address: members are initialised
    // in the order of declaration.
    test::KeloBackendFake backend;
    test::TestApp app;
    api::RestClient client;
    api::JobStreamRegistry registry;
    api::JobStreamLimits limits;
};

// The engine's payloads (tests/api) reach the page as events of the
// session id; the command answers null once the stream is over, or the
// stream's failure.
TEST_F(JobStreams, AnswersAndEventsOfTheSession) {
    struct Case {
        const char* name;
        EventStreamScript wire;
        std::optional<std::string> failure;
        std::vector<json> expected;
    };
    // A frame "data: 1" arrives as the JSON number 1 with a null event name, followed by "end". A
    // refused stream sends one "error" event with the same text the command fails with, and no
    // "end".
    const std::vector<Case> cases = {
        {"ended", {.pieces = {"data: 1\n\n"}}, std::nullopt, {event(1), of_type("end")}},
        {"refused", {.status = 404, .error_body = "x"}, "HTTP 404: x", {error("HTTP 404: x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one app, so the events of the previous case would otherwise be counted
        // in this one. No stream is running at this point.
        app.events().events.clear();
        script(c.wire);
        auto r = run("cards", "j1", "s9");
        if (c.failure) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.failure);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->is_null());
        }
        EXPECT_EQ(events("s9"), c.expected);
        EXPECT_TRUE(events("s1").empty());
        // The entry has to go after a failure as well as after a normal end.
        EXPECT_FALSE(registry.contains("s9"));
    }
}

TEST_F(JobStreams, RequestCarriesOnlyAcceptAndTokenToEncodedPath) {
    // The extra slashes must not reach the request: the target below starts with a single one.
    client.set_base_url(backend.base_url() + "//");
    auto r = kelo::test::page_answer(stream_job("a/b", "../x?y#z", "s1", client, registry, app.app(), limits));
    ASSERT_TRUE(r) << r.error();
    auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // "/", "?" and "#" are escaped, so an id cannot add a path segment, start a query or cut the
    // path short. The dots may stay in "..%2Fx", but a segment that is just ".." must be escaped
    // too, or it would mean the parent path.
    EXPECT_EQ(reqs[0].target, "/a%2Fb/jobs/..%2Fx%3Fy%23z/stream");
    EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-user");
    EXPECT_FALSE(reqs[0].has_header("accept-language"));

    ASSERT_TRUE(stream_collection_jobs("..", "s2", client, registry, app.app(), limits));
    EXPECT_EQ(backend.requests().back().target, "/%2E%2E/jobs/stream");
}

TEST_F(JobStreams, CancelAfterTheFirstChunk) {
    script({.pieces = {"data: 1\n\n"}, .then = EventStreamScript::Then::Heartbeat});
    auto r = run_async();
    // Cancelling has to wait until the stream is known to run: for an unregistered session it does
    // nothing, and the heartbeats would keep the stream open.
    ASSERT_TRUE(wait_for_events(1));
    cancel_job_stream("s1", registry);
    ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
    // A cancelled stream is not a failure for the caller; the page learns of it from "cancelled",
    // which comes before "end".
    ASSERT_TRUE(r.get());
    EXPECT_EQ(events(), (std::vector<json>{event(1), of_type("cancelled"), of_type("end")}));
}

TEST_F(JobStreams, CancellingAnUnknownSessionChangesNothing) {
    auto r = kelo::test::page_answer(cancel_job_stream("nobody", registry));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(registry.size(), 0u);
}

// The space makes the id unusable in an event name, so nothing is emitted, yet the stream runs to
// its end and its entry is removed.
TEST_F(JobStreams, SessionIdOutsideTheEventAlphabetStillRuns) {
    auto r = run("cards", "j1", "s 1");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(app.events().snapshot().empty());
    EXPECT_FALSE(registry.contains("s 1"));
}

}  // namespace
}  // namespace kelo::commands
