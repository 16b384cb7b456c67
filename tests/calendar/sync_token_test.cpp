// A sync token the CalDAV server no longer knows, answered with a server
// error instead of valid-sync-token (as some servers do after their data was
// restored or moved): the run lists the calendar in full instead, so that
// the stale token never fails every later sync.
#include "calendar/sync.h"

#include <strings.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "calendar/caldav_calendar.h"
#include "calendar/kelo_calendar_api.h"
#include "fakes/http_server.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/radicale_server.h"
#include "fakes/scoped_env.h"
#include "fakes/varied_calendar.h"
#include "net/http_client.h"

namespace kelo::calendar {
namespace {

using namespace std::chrono_literals;

const std::string kTokenNow = "2026-02-01T00:00:00+00:00";
const std::string kToken500 = "O Google Agenda respondeu 500 Internal Server Error.";

// The opening tag is 14 characters and the closing one 15. If the closing tag follows at once, the
// element is empty: that is a request for a full listing and does not count as carrying a token.
bool carries_token(const test::FakeRequest& r) {
    const auto at = r.body.find("<d:sync-token>");
    return r.method == "REPORT" && at != std::string::npos && r.body.compare(at + 14, 15, "</d:sync-token>") != 0;
}

// The headers the relay's own client sets.
bool hop_header(const std::string& name) {
    for (const char* own : {"host", "content-length", "connection", "transfer-encoding", "expect"})
        if (strcasecmp(name.c_str(), own) == 0) return true;
    return false;
}

// Radicale behind a relay that answers 500 to every sync-collection REPORT
// that carries a token while `fail_tokens` is set, and to every REPORT
// while `fail_reports` is.
class FailingTokens {
public:
    FailingTokens()
        : relay_([this](const test::FakeRequest& r, test::FakeResponder& res) {
              if ((fail_tokens && carries_token(r)) || (fail_reports && r.method == "REPORT")) {
                  ++refused;
                  // Answers before anything is forwarded, so Radicale does not see the refused
                  // request.
                  return res.send(500, "<html>Internal Server Error</html>", {{"Content-Type", "text/html"}});
              }
              net::HttpRequest req;
              req.method = r.method;
              req.url = "http://127.0.0.1:" + std::to_string(radicale_.port()) + r.target;
              for (const auto& [name, value] : r.headers)
                  if (!hop_header(name)) req.headers.add(name, value);
              req.body = r.body;
              // A redirect is handed back as an answer instead of being followed by the relay.
              req.max_redirects = 0;
              req.total_timeout = 20s;
              auto got = http_.send(req);
              if (!got) return res.send(502, "");
              std::vector<std::pair<std::string, std::string>> headers;
              // Only these two headers are passed back, each if Radicale sent it.
              for (const char* name : {"ETag", "Content-Type"})
                  if (auto v = got->headers.get(name)) headers.emplace_back(name, *v);
              res.send(static_cast<int>(got->status), got->body, headers);
          }) {}

    test::RadicaleServer& radicale() { return radicale_; }
    std::string base_url() const { return relay_.base_url() + "/kelo"; }

    // The test sets these flags while the relay's handler reads them; being atomic, they may be
    // used from different threads.
    std::atomic<bool> fail_tokens = false;
    std::atomic<bool> fail_reports = false;
    std::atomic<int> refused = 0;

private:
    // The relay is declared last because its handler uses the other members: they are built before
    // it starts and destroyed after it is gone.
    test::RadicaleServer radicale_;
    net::HttpClient http_;
    test::FakeHttpServer relay_;
};

class CalendarSyncStaleToken : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the HTTP clients from sending their requests for the local servers through a proxy
        // set in the environment.
        for (auto name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(name);
    }

    // Writes straight to Radicale, past the relay, so it works while the relay is failing. The 201
    // shows that the file is new and no existing event was replaced.
    void put_remote(int i) {
        const int status = server_.radicale().request("PUT", kPath + test::varied_event_file(i),
                                                      test::varied_vcalendar(i), "text/calendar; charset=utf-8");
        ASSERT_EQ(status, 201) << "PUT of event " << i;
    }
    void add_backend(int i) {
        events_.add_event("Vistoria nº " + std::to_string(i),
                          {{"start", "2026-06-0" + std::to_string(1 + i) + "T09:00:00Z"},
                           {"end", "2026-06-0" + std::to_string(1 + i) + "T10:00:00Z"},
                           {"all_day", false}});
    }

    // Builds the connection and both calendars anew for each run, so on the client side only
    // profile_ carries anything over, the token included.
    model::CalSyncReport sync() {
        const CalDavConnection connection =
            caldav_client_new(server_.base_url(), test::RadicaleServer::kUser, test::RadicaleServer::kPassword);
        const CalDavCalendar remote(connection, kCalendar);
        const KeloCalendarApi store(backend_.base_url(), "tok", "pt-BR",
                                    {.request_timeout = 10s, .poll_interval = 1ms});
        return run_calendar_sync(profile_, {"u1", {}}, remote, store, kTokenNow);
    }

    // Every event once on each side.
    void expect_each_once(std::size_t events) {
        const CalDavConnection connection = caldav_client_new(
            server_.radicale().base_url(), test::RadicaleServer::kUser, test::RadicaleServer::kPassword);
        auto listed = CalDavCalendar(connection, kCalendar).list_changes(std::nullopt);
        ASSERT_TRUE(listed);
        auto live = KeloCalendarApi(backend_.base_url(), "tok", "pt-BR").changed_since("");
        ASSERT_TRUE(live);
        std::map<std::string, int> remote_names, backend_names;
        for (const auto& e : listed->events) ++remote_names[e.summary];
        for (const auto& e : *live) ++backend_names[e.name];
        EXPECT_EQ(listed->events.size(), events);
        EXPECT_EQ(live->size(), events);
        EXPECT_EQ(remote_names, backend_names);
        EXPECT_EQ(profile_.map.size(), events);
    }

    static constexpr const char* kCalendar = "token-esquecido";
    const std::string kPath = std::string("/kelo/calendar/dav/") + kCalendar + "/events/";
    test::ScopedEnv env_;
    FailingTokens server_;
    test::KeloBackendFake backend_;
    // Built on backend_, so it has to be declared after it.
    test::FakeEventStore events_{backend_, "u1"};
    CalProfile profile_;
};

TEST_F(CalendarSyncStaleToken, AServerErrorToTheTokenListsInFull) {
    server_.radicale().make_calendar(kCalendar);
    for (int i = 0; i < 3; ++i) put_remote(i);
    for (int i = 0; i < 2; ++i) add_backend(i);
    auto first = sync();
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    ASSERT_TRUE(profile_.sync_token);
    // Three events from the remote and two from the back end, each now on both sides.
    expect_each_once(5);

    // From now on the server fails every token; one change on each side.
    server_.fail_tokens = true;
    put_remote(3);
    add_backend(2);
    auto second = sync();
    EXPECT_TRUE(second.errors.empty()) << second.errors.front();
    EXPECT_EQ(second.pulled, 1u);
    EXPECT_EQ(second.pushed, 1u);
    // The full listing that replaces the refused one must not make linked events look deleted.
    EXPECT_EQ(second.deleted, 0u);
    // One refusal: the token is tried once, and the listing that follows carries none.
    EXPECT_EQ(server_.refused, 1);
    EXPECT_EQ(profile_.last_error, "");
    expect_each_once(7);

    // Still failing: each run lists in full once and finds nothing to do.
    auto third = sync();
    // The ids are copied from the report itself, so the comparison demands that all its other
    // fields have their default values.
    EXPECT_EQ(third, (model::CalSyncReport{.synced_event_ids = third.synced_event_ids}));
    EXPECT_EQ(server_.refused, 2);
    expect_each_once(7);

    // Only a failure of the full listing fails the run, changing nothing.
    server_.fail_reports = true;
    const CalProfile before = profile_;
    auto failed = sync();
    EXPECT_EQ(failed.errors, std::vector<std::string>{kToken500});
    EXPECT_EQ(profile_.last_error, kToken500);
    EXPECT_EQ(profile_.map, before.map);
    EXPECT_EQ(profile_.sync_token, before.sync_token);
}

}  // namespace
}  // namespace kelo::calendar
