/*
 * Follows scripted event streams with follow_job_stream() and compares the payloads given to the
 * sink, in order. A script sets the pieces the fake back end writes and what it does after them:
 * close, stall, send heartbeats or abort. Each stream registers a cancel token under its session
 * id, and a test stops it through the shared registry while it runs on another thread. A stream
 * that was opened finishes with an `end` payload even after a read error, unless a newer stream
 * took its id; one that could not be opened gives an error payload and a failed result. The last
 * test turns single frames into payloads without a connection.
 */
#include "api/job_stream.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <mutex>
#include <thread>

#include "api/job_stream_registry.h"
#include "api/rest_client.h"
#include "fakes/kelo_backend.h"
#include "fakes/wait.h"
#include "net/event_stream.h"

namespace kelo::api {
namespace {

using nlohmann::json;
using test::EventStreamScript;
using test::sse_frame;
using namespace std::chrono_literals;

// What the streams gave their sinks, in order, from any thread.
class Payloads {
public:
    // The sink keeps a pointer to this object, so the object must outlive each stream that was
    // given the sink.
    JobStreamSink sink() {
        return [this](const json& payload) {
            std::lock_guard lk(mu_);
            all_.push_back(payload);
        };
    }
    // Returns a copy made under the lock, so a test can walk through it while a stream is still
    // adding payloads.
    std::vector<json> all() const {
        std::lock_guard lk(mu_);
        return all_;
    }
    void clear() {
        std::lock_guard lk(mu_);
        all_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<json> all_;
};

class JobStreams : public ::testing::Test {
protected:
    JobStreams() : client(backend.base_url()) { client.set_token("tok-user"); }

    std::vector<json> events() { return payloads.all(); }

    ::testing::AssertionResult wait_for_events(std::size_t n) {
        // Waits for at least n, not exactly n, since more payloads may arrive between two looks.
        return test::wait_until(std::to_string(n) + " payloads", 5s, [&] { return events().size() >= n; });
    }

    // The session id defaults to `s1`, so two streams started this way compete for one registry
    // entry unless a test passes another id.
    Result<void> follow(const std::string& job = "j1", const std::string& session = "s1") {
        return follow_job_stream(job_stream_url(client.base_url(), "cards", job), session, client, registry,
                                 payloads.sink(), limits);
    }
    Result<void> run() { return follow(); }

    // std::launch::async forces a thread of its own; a deferred call would not start before get().
    // `job` is captured by value because the caller's string may be gone by then. Keep the
    // returned future: its destructor blocks until the stream has ended.
    std::future<Result<void>> run_async(const std::string& job = "j1") {
        return std::async(std::launch::async, [this, job] { return follow(job); });
    }

    void script(EventStreamScript s) { backend.set_job_stream("cards", "j1", std::move(s)); }

    // Without a name the `event` member is present and null, which is what a frame without an
    // `event:` line must give.
    static json event(json data, json name = nullptr) { return {{"type", "event"}, {"event", name}, {"data", data}}; }
    static json of_type(const char* type) { return {{"type", type}}; }
    static json error(const std::string& message) { return {{"type", "error"}, {"message", message}}; }

    test::KeloBackendFake backend;
    Payloads payloads;
    RestClient client;
    JobStreamRegistry registry;
    // Each test gets its own copy, so it can shorten the idle time or the frame size without
    // touching the others.
    JobStreamLimits limits;
};

TEST_F(JobStreams, ChunksBecomeEventsInOrderThenEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<json> expected;
    };
    // The pieces are what the back end writes at a time, cut where a reader could go wrong: inside
    // a field name, inside a blank line, and inside `ç` (C3 A7) and `ã` (C3 A3), whose bytes must
    // not be decoded before both have arrived.
    const std::vector<Case> cases = {
        {"two frames in one chunk", {"data: 1\n\ndata: 2\n\n"}, {event(1), event(2)}},
        {"a frame split across chunks",
         {"event: progress\nda", "ta: {\"p\":", "50}\n", "\n"},
         {event({{"p", 50}}, "progress")}},
        {"a character split across chunks", {"data: \"a\xC3", "\xA7\xC3", "\xA3o\"\n\n"}, {event("ação")}},
        {"comment-only frames are not forwarded", {": ping\n\n", ": ping\n\ndata: ok\n\n"}, {event("ok")}},
        {"frames ended by CR LF CR LF", {"data: 1\r\n\r\ndata: x\r\n\r\n"}, {event(1), event("x")}},
        {"a body that ends mid-frame drops that frame", {"data: 1\n\n", "data: 2"}, {event(1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        payloads.clear();
        // The pause between pieces makes it likely that they reach the client as separate reads,
        // which is the point of the split cases.
        script({.pieces = c.pieces, .gap = 5ms});
        auto r = run();
        ASSERT_TRUE(r) << r.error();
        auto expected = c.expected;
        // The back end closes the connection normally in each case, even in the one that stops
        // mid-frame, so `end` follows without an error.
        expected.push_back(of_type("end"));
        EXPECT_EQ(events(), expected);
        EXPECT_FALSE(registry.contains("s1"));
    }
}

TEST_F(JobStreams, RequestCarriesOnlyAcceptAndTokenToEncodedPath) {
    // The doubled slash at the end of the base must not show up in the target.
    client.set_base_url(backend.base_url() + "//");
    auto r = follow_job_stream(job_stream_url(client.base_url(), "a/b", "../x?y#z"), "s1", client, registry,
                               payloads.sink(), limits);
    ASSERT_TRUE(r) << r.error();
    auto reqs = backend.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // `/`, `?` and `#` are encoded, so an id stays one path segment. The dots are left alone here
    // because the segment holds more than dots; the collection `..` further down is encoded whole,
    // as it would otherwise name the parent path.
    EXPECT_EQ(reqs[0].target, "/a%2Fb/jobs/..%2Fx%3Fy%23z/stream");
    EXPECT_EQ(reqs[0].header("accept"), "text/event-stream");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-user");
    EXPECT_FALSE(reqs[0].has_header("accept-language"));

    ASSERT_TRUE(follow_job_stream(collection_jobs_stream_url(client.base_url(), ".."), "s2", client, registry,
                                  payloads.sink(), limits));
    EXPECT_EQ(backend.requests().back().target, "/%2E%2E/jobs/stream");
}

TEST_F(JobStreams, RefusedBeforeAnyRequest) {
    struct Case {
        std::optional<std::string> token;
        std::string error;
    };
    for (const auto& c : {Case{std::nullopt, "No JWT"},
                          Case{std::string("a\nb"), "invalid jwt header: failed to parse header value"}}) {
        client.set_token(c.token);
        auto r = run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Unlike an HTTP error, these refusals reach the caller as the result alone: no payload, no
    // registry entry.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(backend.requests().empty());
    EXPECT_EQ(registry.size(), 0u);
}

TEST_F(JobStreams, AnInvalidTokenDoesNotTakeOverARunningStream) {
    script({.pieces = {"data: 1\n\n"}, .then = EventStreamScript::Then::Heartbeat});
    auto first = run_async();
    ASSERT_TRUE(wait_for_events(1));
    // A CR cannot stand in a header value. The second run uses the same session id, so the token
    // has to be checked before the stream is registered: registering would cancel the first
    // stream.
    client.set_token("bad\rtoken");
    EXPECT_FALSE(run());
    EXPECT_TRUE(registry.contains("s1"));
    registry.cancel("s1");
    ASSERT_TRUE(first.get());
    EXPECT_EQ(events(), (std::vector<json>{event(1), of_type("cancelled"), of_type("end")}));
}

TEST_F(JobStreams, ErrorStatusIsAnErrorEventAndTheAnswer) {
    script({.status = 404, .error_body = "x"});
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "HTTP 404: x");
    // The same message goes to the sink and into the result, and no `end` follows.
    EXPECT_EQ(events(), std::vector<json>{error("HTTP 404: x")});
    EXPECT_FALSE(registry.contains("s1"));
}

TEST_F(JobStreams, AHugeErrorBodyIsQuotedOnlyUpToItsCap) {
    script({.status = 500, .error_body = std::string(4u << 20, 'x')});
    auto r = run();
    ASSERT_FALSE(r);
    // Of the 4 MiB body, the first 64 KiB (65536 characters) are quoted.
    EXPECT_EQ(r.error(), "HTTP 500: " + std::string(64u << 10, 'x'));
    EXPECT_EQ(events(), std::vector<json>{error(r.error())});
}

TEST_F(JobStreams, NoBackEndIsAConnectError) {
    std::string dead;
    {
        // The fake is destroyed at the end of this block, which leaves an address where nothing
        // listens.
        test::KeloBackendFake gone;
        dead = gone.base_url();
    }
    client.set_base_url(dead);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("connect failed: ")) << r.error();
    EXPECT_EQ(events(), std::vector<json>{error(r.error())});
    EXPECT_FALSE(registry.contains("s1"));
}

TEST_F(JobStreams, SilenceBeyondTheIdleLimitEndsTheStream) {
    limits.idle = 300ms;  // real time: the back end stalls after one frame
    script({.pieces = {"data: 1\n\n"}, .then = EventStreamScript::Then::Stall});
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    // The limit is 300ms but the message says 1s: a limit below a second is reported as a whole
    // one. Silence is told as an error payload, yet the call itself succeeds and `end` still
    // comes.
    EXPECT_EQ(events(), (std::vector<json>{event(1), error(idle_timeout_message(1s)), of_type("end")}));
    EXPECT_EQ(idle_timeout_message(), "stream idle: nenhum frame em 45s (heartbeat do servidor a cada 15s)");
}

TEST_F(JobStreams, HeartbeatsKeepAStreamAlivePastTheIdleLimit) {
    limits.idle = 600ms;  // the whole stream lasts longer than that, no silence does
    // Five pauses of 150ms separate the first frame from the last, 750ms in all and more than the
    // 600ms limit. The comment frames give no payload but restart the idle clock.
    script({.pieces = {"data: 1\n\n", ": hb\n\n", ": hb\n\n", ": hb\n\n", ": hb\n\n", "data: 2\n\n"}, .gap = 150ms});
    ASSERT_TRUE(run());
    EXPECT_EQ(events(), (std::vector<json>{event(1), event(2), of_type("end")}));
}

TEST_F(JobStreams, DroppedConnectionIsAReadError) {
    // `data: 2` has no blank line after it when the connection breaks, so it is dropped and the
    // error takes its place.
    script({.pieces = {"data: 1\n\n", "data: 2"}, .then = EventStreamScript::Then::Abort});
    ASSERT_TRUE(run());
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], event(1));
    EXPECT_EQ(ev[1]["type"], "error");
    EXPECT_TRUE(ev[1]["message"].get<std::string>().starts_with("stream read: "));
    EXPECT_EQ(ev[2], of_type("end"));
}

TEST_F(JobStreams, AnOversizedFrameIsAReadErrorNotAGrowingBuffer) {
    limits.max_frame_bytes = 64;
    // The second piece is 206 bytes with no blank line, over the limit of 64. The stream ends
    // there, although the back end would keep it open, and the frame `data: 3` is not delivered.
    script({.pieces = {"data: 1\n\n", "data: " + std::string(200, 'x'), "\n\ndata: 3\n\n"},
            .then = EventStreamScript::Then::Heartbeat});
    ASSERT_TRUE(run());
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], event(1));
    EXPECT_TRUE(ev[1]["message"].get<std::string>().starts_with("stream read: "));
    EXPECT_EQ(ev[2], of_type("end"));
}

TEST_F(JobStreams, CancelBeforeTheFirstChunk) {
    script({.then = EventStreamScript::Then::Stall});
    auto r = run_async();
    // Once the back end has the request, the stream must already be registered, or the cancel()
    // below would return false. Nothing has been sent by then, so the cancel has to interrupt a
    // wait for the answer.
    ASSERT_TRUE(backend.wait_for_requests("GET", "/cards/jobs/j1/stream"));
    ASSERT_TRUE(registry.cancel("s1"));
    ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
    auto answer = r.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(events(), (std::vector<json>{of_type("cancelled"), of_type("end")}));
    EXPECT_FALSE(registry.contains("s1"));
}

TEST_F(JobStreams, CancelAfterTheFirstChunk) {
    script({.pieces = {"data: 1\n\n"}, .then = EventStreamScript::Then::Heartbeat});
    auto r = run_async();
    ASSERT_TRUE(wait_for_events(1));
    registry.cancel("s1");
    ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(r.get());
    EXPECT_EQ(events(), (std::vector<json>{event(1), of_type("cancelled"), of_type("end")}));
}

TEST_F(JobStreams, ReusedSessionIdCancelsTheOlderStream) {
    backend.set_job_stream("cards", "old", {.pieces = {"data: \"old\"\n\n"}, .then = EventStreamScript::Then::Stall});
    backend.set_job_stream("cards", "new",
                           {.pieces = {"data: \"new\"\n\n"}, .then = EventStreamScript::Then::Heartbeat});
    auto older = run_async("old");
    // Waiting for the old stream's payload makes sure it is registered before the newer one
    // starts; otherwise either of the two could end up replaced.
    ASSERT_TRUE(wait_for_events(1));
    auto newer = run_async("new");

    // The older stream is stopped instead of running on out of reach.
    ASSERT_EQ(older.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(older.get());
    ASSERT_TRUE(wait_for_events(2));
    // Its end left the newer stream's entry in place.
    EXPECT_TRUE(registry.contains("s1"));
    registry.cancel("s1");
    ASSERT_EQ(newer.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(newer.get());

    // The older stream goes quietly: a page that stops listening at "end"
    // must not take its end for the newer stream's.
    EXPECT_EQ(events(), (std::vector<json>{event("old"), event("new"), of_type("cancelled"), of_type("end")}));
    EXPECT_FALSE(registry.contains("s1"));
}

TEST(JobStreamEvent, FrameFieldsFollowTheBackEndsConventions) {
    struct Case {
        const char* wire;
        json event;
        json data;
    };
    // Leading blanks of `data` are dropped and trailing ones kept, while an event name loses both.
    // Several `data` lines are joined with a line feed before the JSON is parsed, so `[1,` and
    // `2]` make one array; text that is no JSON stays a string. The last `event` line wins, an
    // empty one gives "" rather than null, and `DATA` is ignored because field names are
    // case-sensitive.
    const std::vector<Case> cases = {
        {"data: hello\n\n", nullptr, "hello"},
        {"data:\n\n", nullptr, ""},
        {"data:   x  \n\n", nullptr, "x  "},
        {"data: [1,\ndata: 2]\n\n", nullptr, json::array({1, 2})},
        {"data: a\ndata:    b\n\n", nullptr, "a\nb"},
        {"event: one\nevent:  two \ndata: {\"k\":true}\n\n", "two", {{"k", true}}},
        {"event:\ndata: 1\n\n", "", 1},
        {"id: 7\nretry: 10\nDATA: no\ndata: 1\n\n", nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        net::EventStreamReader reader;
        auto frames = reader.feed(c.wire);
        ASSERT_TRUE(frames);
        // Each wire text ends in one blank line and so must give exactly one frame.
        ASSERT_EQ(frames->size(), 1u);
        EXPECT_EQ(job_stream_event(frames->front()), (json{{"type", "event"}, {"event", c.event}, {"data", c.data}}));
    }
}

}  // namespace
}  // namespace kelo::api
