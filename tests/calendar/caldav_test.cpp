// The CalDAV client and calendar against real servers (Radicale and
// Xandikos) for every operation, and against a loopback fake for the answers
// they never give (refusals, redirects, foreign hrefs, broken XML, a slow
// listing).
#include "calendar/caldav_calendar.h"
#include "calendar/caldav_client.h"
#include "calendar/dav_text.h"
#include "calendar/sync.h"

#include "fakes/dav_server.h"
#include "fakes/free_port.h"
#include "fakes/http_server.h"
#include "fakes/memory_calendar.h"
#include "fakes/radicale_server.h"
#include "text/base64.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelo::calendar {
namespace {

using test::DavServer;
using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponder;
using test::RadicaleServer;

// These texts are matched whole against the client's errors, accents and final period included,
// because the tests compare complete error values. A wording change in the client has to be made
// here too. The same text turns up inside different error types: CalSourceError, ListChangesError,
// RemoteUpdateError or a bare string, depending on the call.
const std::string kRefused =
    "O Google recusou a senha de app do e-mail. Atualize a senha na conta de e-mail e tente de novo.";
const std::string kCalDavGone = "A agenda do Kelo não está mais no seu Google. Escolha outra no painel.";
const std::string kForeign = "O Google Agenda indicou um endereço de outro servidor, que não segui.";
const std::string kCalDavBadId = "O id da agenda é inválido.";

// The times go in as given, offset and all, so a test can pass -03:00 and check the UTC value that
// comes back. All-day events use "date" instead of "dateTime" and are written out where they are
// needed.
nlohmann::json timed(const std::string& summary, const std::string& start, const std::string& end) {
    return {{"summary", summary}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}};
}

// The event is taken by value, so the caller's object stays as it was. Indexing creates the nested
// objects that are missing, so an empty object works as well and becomes a patch that carries
// nothing but the id.
nlohmann::json with_kelo_id(nlohmann::json event, const std::string& id) {
    event["extendedProperties"]["private"]["keloEventId"] = id;
    return event;
}

// Each entry of `lines` is one content line without its ending; the CRLF that iCalendar requires
// is added here. Nothing is escaped or folded, so a value with a comma, semicolon or line break
// must come in already encoded. An empty list still gives an event with UID and DTSTAMP.
std::string ics(const std::string& uid, const std::vector<std::string>& lines) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Teste//Teste//PT\r\nBEGIN:VEVENT\r\nUID:" + uid +
                      "\r\nDTSTAMP:20240101T000000Z\r\n";
    for (const auto& l : lines) out += l + "\r\n";
    return out + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Offsets are applied, not dropped: 10:00 at -03:00 becomes 13:00Z, and 23:30 at -01:00 on 31
// December becomes 00:30Z on 1 January of the next year. Fractions of a second are cut. A bare
// date has no instant, so it gives an empty string, just like unreadable text.
TEST(CalDavTime, Texts) {
    const std::pair<std::string, std::string> cases[] = {
        {"2024-05-01T10:00:00-03:00", "20240501T130000Z"},
        {"2024-05-01T13:00:00.250Z", "20240501T130000Z"},
        {"2024-12-31T23:30:00-01:00", "20250101T003000Z"},
        {"2024-05-01", ""},
        {"ontem", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(caldav_time(in), out) << in;
}

TEST(CalDavConnection, SettingsPathsAndHrefs) {
    // The base loses both trailing slashes, so paths that begin with a slash can be appended to
    // it. The password loses the plain space, the no-break space, the em space and the tab, as a
    // password pasted in groups may hold any of them.
    auto c = caldav_client_new("https://caldav.example//", "a@b.com", "abcd efgh\u00a0ijkl\u2003mnop\t");
    EXPECT_EQ(c.base_url, "https://caldav.example");
    EXPECT_EQ(c.username, "a@b.com");
    EXPECT_EQ(c.password, "abcdefghijklmnop");

    // The id fills one path segment, so a slash inside it becomes %2F and cannot open another
    // segment, while unreserved characters stay as they are. Empty, "." and ".." are refused:
    // percent-encoding leaves dots alone, and a dot segment would be resolved away and lead to
    // another path.
    const std::pair<std::string, std::optional<std::string>> paths[] = {
        {"a@b.com", "/calendar/dav/a%40b.com/events/"},
        {"x/y z", "/calendar/dav/x%2Fy%20z/events/"},
        {"a.b~_-", "/calendar/dav/a.b~_-/events/"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& [id, path] : paths) {
        auto got = caldav_events_path(id);
        if (path) {
            EXPECT_EQ(got, *path) << id;
        } else {
            EXPECT_EQ(got, std::unexpected(CalSourceError::other_error(kCalDavBadId))) << id;
        }
    }

    // References resolve against the collection's URL as usual for URLs. "../../c/events/z.ics"
    // climbs from .../a%40b.com/events/ to /calendar/dav/ and then goes down into c. The result
    // must keep the scheme, host and port of the connection: another host, a host-relative "//",
    // plain http, or port 8443 alone is enough to be refused. Another path on the same origin is
    // accepted.
    const std::string collection = "https://caldav.example/calendar/dav/a%40b.com/events/";
    const std::pair<std::string, std::optional<std::string>> hrefs[] = {
        {"/calendar/dav/a%40b.com/events/x.ics", collection + "x.ics"},
        {"x.ics", collection + "x.ics"},
        {"../../c/events/z.ics", "https://caldav.example/calendar/dav/c/events/z.ics"},
        {"https://caldav.example/outro/y.ics", "https://caldav.example/outro/y.ics"},
        {"https://evil.example/x.ics", std::nullopt},
        {"//evil.example/x.ics", std::nullopt},
        {"http://caldav.example/x.ics", std::nullopt},
        {"https://caldav.example:8443/x.ics", std::nullopt},
    };
    for (const auto& [href, url] : hrefs) {
        auto got = caldav_href_url(c, collection, href);
        if (url) {
            EXPECT_EQ(got, *url) << href;
        } else {
            EXPECT_EQ(got, std::unexpected(CalSourceError::other_error(kForeign))) << href;
        }
    }
    // Plain http only to a loopback host.
    auto plain = caldav_client_new("http://caldav.example", "a@b.com", "x");
    EXPECT_EQ(caldav_href_url(plain, "http://caldav.example/", "x.ics"),
              std::unexpected(CalSourceError::other_error("O endereço do Google Agenda precisa usar HTTPS.")));

    // A refused calendar id sends nothing.
    CalDavCalendar bad(c, "..");
    EXPECT_EQ(bad.create_event(timed("x", "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z")),
              std::unexpected(kCalDavBadId));
    EXPECT_EQ(bad.list_changes(std::nullopt),
              std::unexpected(ListChangesError{ListChangesError::Kind::Failed, kCalDavBadId}));
}

// The tests of the client against a real server run against Radicale and
// Xandikos alike; one server of each kind serves every test of the suite.
class CalDavServers : public ::testing::TestWithParam<std::string> {
protected:
    // Runs once, after the last test of the suite. Until then the tests for one kind of server
    // share a single instance and whatever earlier tests stored in it, so each test makes a
    // calendar under a name of its own.
    static void TearDownTestSuite() { test::stop_shared_dav_servers(); }
    DavServer& server() const { return test::shared_dav_server(GetParam()); }
    // Pass a base to go through a proxy. It has to include "/kelo", since the relay forwards the
    // request target unchanged and the real server keeps its calendars below that prefix. The
    // slash added at the end is one that caldav_client_new strips.
    CalDavConnection connection(const std::string& base = "") const {
        return caldav_client_new((base.empty() ? server().base_url() : base) + "/", DavServer::kUser,
                                 DavServer::kPassword);
    }
    // The name is not percent-encoded, so use calendar names that need no encoding. The result is
    // a path without an origin, the same form in which the calendar reports event ids.
    static std::string events_href(const std::string& calendar, const std::string& name) {
        return "/kelo/calendar/dav/" + calendar + "/events/" + name;
    }
    // A handler for a FakeHttpServer in front of the server: each request
    // goes on to it as it came (after `before`, when given), and its status,
    // body, ETag and Content-Type come back.
    test::FakeHandler relay(std::function<void(const FakeRequest&)> before = {}) const {
        // The port is copied into the closure, so the handler does not hold on to the fixture.
        // Running `before` ahead of the forwarding lets a test change the server's state between
        // the client's decision to send a request and the moment the server sees it.
        return [port = server().port(), before = std::move(before)](const FakeRequest& r, FakeResponder& res) {
            if (before) before(r);
            net::HttpRequest fwd;
            fwd.method = r.method;
            fwd.url = "http://127.0.0.1:" + std::to_string(port) + r.target;
            // Just these request headers, and further down ETag and Content-Type of the answer,
            // get through. A header the client comes to depend on must be added here, or the tests
            // behind the relay would see other behaviour than those that talk to the server
            // directly.
            for (const char* h : {"Authorization", "Depth", "Content-Type", "If-Match", "If-None-Match"})
                if (r.has_header(h)) fwd.headers.add(h, r.header(h));
            fwd.body = r.body;
            // A redirect is handed back with its own status instead of being followed here, so the
            // client under test decides what to do with it.
            fwd.max_redirects = 0;
            auto got = net::HttpClient().send(fwd);
            // If the real server cannot be reached, the client sees a 502 and the test fails on
            // that answer instead of waiting.
            if (!got) return res.send(502, "");
            std::vector<std::pair<std::string, std::string>> headers;
            for (const char* h : {"ETag", "Content-Type"})
                if (auto v = got->headers.get(h)) headers.emplace_back(h, *v);
            res.send(static_cast<int>(got->status), got->body, headers);
        };
    }
    // "METHOD path" of each request the relay passed on, from `from` on.
    static std::vector<std::string> requests_of(const FakeHttpServer& relay, std::size_t from = 0) {
        std::vector<std::string> out;
        const auto all = relay.requests();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].method + " " + all[i].path);
        return out;
    }
};
// The values serve twice: as the server kind given to shared_dav_server and as the test name's
// suffix, which must be unique and made of letters, digits or underscores. Two tests also compare
// the value with "xandikos", so renaming it here changes what they expect.
INSTANTIATE_TEST_SUITE_P(, CalDavServers, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return info.param; });

// Radicale alone checks users, passwords and rights.
class CalDavRadicale : public ::testing::Test {
protected:
    // One server serves all tests of this fixture. A raw pointer ties its life to the suite: it
    // starts just before the first test and stops right after the last, not during static
    // destruction at program exit.
    static void SetUpTestSuite() { server_ = new RadicaleServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static RadicaleServer* server_;
};
RadicaleServer* CalDavRadicale::server_ = nullptr;

TEST_P(CalDavServers, ListsTheCalendarsOfTheHome) {
    // The colour is stored with an alpha part and expected back without it: #3366CCFF becomes
    // #3366CC.
    server().make_calendar(DavServer::kUser, "Pessoal", "#3366CCFF");
    // A calendar in the home whose href names no calendar id, and a plain collection.
    ASSERT_EQ(server().request("MKCALENDAR", "/kelo/calendar/dav/ana%40example.com/tarefas/"), 201);
    // Neither extra collection may show up. "tarefas" is a real calendar, but its path lacks the
    // closing /events/ segment from which an id is read; "arquivo" is not a calendar at all.
    // Without them the exact comparison below would not show that the listing filters anything.
    ASSERT_EQ(server().request("MKCOL", "/kelo/calendar/dav/ana%40example.com/arquivo/"), 201);
    const auto conn = caldav_client_new(server().base_url(), DavServer::kUser, DavServer::kPassword);
    EXPECT_EQ(caldav_list_calendars(conn),
              (std::vector<model::CalendarChoice>{{DavServer::kUser, "Pessoal", "#3366CC", false, false, true}}));
}

TEST_F(CalDavRadicale, ListsTheCalendarsOfTheHomeAsTheUserMay) {
    server_->make_calendar(RadicaleServer::kUser, "Pessoal", "#3366CCFF");
    // Both users get a calendar of their own in their own home. The last flag of the choice is
    // what tells them apart: true for kUser, false for kReader. The reader's calendar also has no
    // colour, which comes back as an empty string.
    server_->make_calendar(RadicaleServer::kReader, "Leitura");
    struct Case {
        std::string user, password;
        // Holding the expected value or the expected error in one std::expected lets a single
        // comparison cover successful logins and the refused one.
        std::expected<std::vector<model::CalendarChoice>, CalSourceError> result;
    };
    const Case cases[] = {
        // An app password typed in groups is sent without the blanks.
        {RadicaleServer::kUser, "abcd efgh ijkl mnop",
         std::vector<model::CalendarChoice>{{RadicaleServer::kUser, "Pessoal", "#3366CC", false, false, true}}},
        {RadicaleServer::kReader, RadicaleServer::kReaderPassword,
         std::vector<model::CalendarChoice>{{RadicaleServer::kReader, "Leitura", "", false, false, false}}},
        {RadicaleServer::kUser, "errada", std::unexpected(CalSourceError::other_error(kRefused))},
    };
    for (const auto& c : cases) {
        auto conn = caldav_client_new(server_->base_url(), c.user, c.password);
        EXPECT_EQ(caldav_list_calendars(conn), c.result) << c.user << " " << c.password;
    }
}

TEST_P(CalDavServers, KeepsEventsInStep) {
    server().make_calendar("equipe");
    const auto conn = connection();
    const CalDavCalendar cal(conn, "equipe");

    // Even an empty calendar has to give a sync token, since that token is where the next
    // incremental listing starts.
    auto first = cal.list_changes(std::nullopt);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_TRUE(first->events.empty());
    EXPECT_TRUE(first->next_sync_token);

    auto a = cal.create_event(
        with_kelo_id(timed("Reunião", "2024-05-01T10:00:00-03:00", "2024-05-01T11:00:00-03:00"), "ev1"));
    ASSERT_TRUE(a) << a.error();
    // The resource name is made from the back-end id plus a fixed suffix. Being predictable, it
    // lets a second create for "ev1" land on the same resource, which the end of this test relies
    // on.
    EXPECT_EQ(a->id, events_href("equipe", "ev1@kelo-client.ics"));
    EXPECT_EQ(a->kelo_event_id, "ev1");
    EXPECT_EQ(a->summary, "Reunião");
    EXPECT_EQ(a->start.date_time, "2024-05-01T13:00:00Z");
    EXPECT_EQ(a->end.date_time, "2024-05-01T14:00:00Z");
    auto b = cal.create_event(
        {{"summary", "Feriado"}, {"start", {{"date", "2024-05-02"}}}, {"end", {{"date", "2024-05-03"}}}});
    ASSERT_TRUE(b) << b.error();
    // Without a back-end id the client picks the name itself, so just the collection and the
    // suffix can be checked, and the event comes back with no kelo_event_id.
    EXPECT_TRUE(b->id.starts_with(events_href("equipe", "")) && b->id.ends_with("@kelo-client.ics")) << b->id;
    EXPECT_EQ(b->kelo_event_id, std::nullopt);
    EXPECT_EQ(b->start.date, "2024-05-02");

    // The ids of created events are the hrefs a listing gives.
    auto full = cal.list_changes(std::nullopt);
    ASSERT_TRUE(full) << full.error().text;
    std::set<std::string> ids;
    for (const auto& e : full->events) ids.insert(e.id);
    EXPECT_EQ(ids, (std::set<std::string>{a->id, b->id}));
    // Taken after both creates, so the incremental listing further down holds the update and the
    // deletion and nothing older.
    const auto token = full->next_sync_token;
    ASSERT_TRUE(token);

    // The patch names the summary alone. Start and back-end id must survive, which shows that the
    // update merges into the stored event instead of replacing it.
    auto updated = cal.update_event(a->id, {{"summary", "Reunião nova"}});
    ASSERT_TRUE(updated) << updated.error().text;
    EXPECT_EQ(updated->summary, "Reunião nova");
    EXPECT_EQ(updated->start, a->start);
    EXPECT_EQ(updated->kelo_event_id, "ev1");
    EXPECT_TRUE(cal.delete_event(b->id));
    EXPECT_TRUE(cal.delete_event(b->id));  // already gone
    // Deleting a missing event counts as done, while updating one is an error with `gone` set, so
    // the caller can tell a vanished event from other failures.
    auto lost = cal.update_event(b->id, {{"summary", "x"}});
    ASSERT_FALSE(lost);
    EXPECT_TRUE(lost.error().gone) << lost.error().text;

    auto changes = cal.list_changes(token);
    ASSERT_TRUE(changes) << changes.error().text;
    // Two entries for two touched resources, changed ones first and removed ones after them. The
    // deletion is reported once although delete_event was called twice.
    ASSERT_EQ(changes->events.size(), 2u);
    EXPECT_EQ(changes->events[0], *updated);
    EXPECT_EQ(changes->events[1], caldav_removed_event(b->id));
    EXPECT_NE(changes->next_sync_token, token);

    // A create for a back-end event that is there already updates it.
    auto again = cal.create_event(
        with_kelo_id(timed("De novo", "2024-05-01T10:00:00-03:00", "2024-05-01T12:00:00-03:00"), "ev1"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->id, a->id);
    EXPECT_EQ(again->summary, "De novo");
    EXPECT_EQ(again->end.date_time, "2024-05-01T15:00:00Z");
    auto after = cal.list_changes(std::nullopt);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->events.size(), 1u);  // a full listing names no removed member
    EXPECT_EQ(after->events[0].id, a->id);

    // No collection was ever made under this name. The listing fails for good with its own
    // message; it does not come back as an empty calendar, which a sync could take for "everything
    // was deleted".
    EXPECT_EQ(CalDavCalendar(conn, "sumiu").list_changes(std::nullopt),
              std::unexpected(ListChangesError{ListChangesError::Kind::Failed, kCalDavGone}));
}

TEST_P(CalDavServers, UpdateRetriesOnceAfterAConcurrentChange) {
    server().make_calendar("disputa");

    struct Case {
        int changes;  // PUTs of ours that another client gets in before
        bool stored;
    };
    // With one interference the first PUT fails with 412, and the re-read and second PUT succeed.
    // With two, the second PUT fails as well and the 412 reaches the caller. Both cases stop at
    // exactly two PUTs, which is the limit on retries being checked.
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        const std::string uid = "x" + std::to_string(c.changes);
        const std::string path = events_href("disputa", uid + ".ics");
        ASSERT_EQ(
            server().request("PUT", path, ics(uid, {"DTSTART:20240501T130000Z", "SUMMARY:Antigo"}), "text/calendar"),
            201);
        // The handler runs outside the test's own thread, hence the atomics, and the mutex around
        // the list of headers.
        std::atomic<int> changes{c.changes}, puts{0};
        std::mutex mu;
        std::vector<std::string> if_match;
        // Before a PUT of ours, the other client changes the event.
        FakeHttpServer proxy(relay([&](const FakeRequest& r) {
            if (r.method != "PUT") return;
            ++puts;
            std::lock_guard lk(mu);
            if_match.push_back(r.header("If-Match"));
            if (changes-- > 0)
                server().request("PUT", path,
                                 ics(uid, {"DTSTART:20240501T130000Z", "SUMMARY:Antigo",
                                           "LOCATION:Sala " + std::to_string(changes.load())}),
                                 "text/calendar");
        }));
        const auto conn = connection(proxy.base_url() + "/kelo");
        auto updated = CalDavCalendar(conn, "disputa").update_event(path, {{"summary", "Novo"}});
        EXPECT_EQ(puts.load(), 2) << c.changes;
        std::lock_guard lk(mu);
        ASSERT_EQ(if_match.size(), 2u);
        EXPECT_FALSE(if_match[0].empty());
        EXPECT_NE(if_match[0], if_match[1]);  // the second PUT carries the ETag of the second GET
        if (c.stored) {
            ASSERT_TRUE(updated) << updated.error().text;
            EXPECT_EQ(updated->summary, "Novo");
            EXPECT_EQ(updated->location, "Sala 0");  // the other client's change is kept
        } else {
            EXPECT_EQ(updated,
                      std::unexpected(RemoteUpdateError{"O Google Agenda respondeu 412 Precondition Failed."}));
        }
    }
}

// A server that refuses three PUTs in ten as too many, each asking for a
// second's wait (the first PUT of every third or so resource): the sync,
// with its operations side by side, waits and sends them again, and every
// event is there once.
TEST_P(CalDavServers, ASyncWaitsWhenTheServerAsksToSlowDown) {
    server().make_calendar("devagar");
    constexpr int kEvents = 40;
    std::mutex mu;
    std::set<std::string> seen;
    int refused = 0;
    const auto pass = relay();
    FakeHttpServer front([&](const FakeRequest& r, FakeResponder& res) {
        if (r.method == "PUT") {
            std::unique_lock lk(mu);
            // Counting distinct paths makes the number of refusals independent of the order in
            // which parallel PUTs arrive. A repeated PUT is no longer the first for its path and
            // passes, so no resource is refused twice.
            const bool first = seen.insert(r.path).second;
            // With 40 paths the size runs from 1 to 40, and these values have a last digit below
            // 3: 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32 and 40. That makes the 12 refusals
            // checked below; a change to kEvents changes that number too.
            if (first && seen.size() % 10 < 3) {
                ++refused;
                // Released before answering, so a slow send does not hold up the other handlers.
                // Accepted PUTs are relayed after the lock's scope has ended, for the same reason:
                // otherwise the proxy would put the sync's parallel requests in line.
                lk.unlock();
                return res.send(429, "", {{"Retry-After", "1"}});
            }
        }
        pass(r, res);
    });
    const auto conn = connection(front.base_url() + "/kelo");
    const CalDavCalendar cal(conn, "devagar");
    test::ChangeClock clock;
    test::MemoryKeloStore store(clock, "u1");
    std::set<std::string> names;
    for (int i = 0; i < kEvents; ++i) {
        KeloEvent event;
        // The names must differ, as they are what the final comparison tells events apart by;
        // start and end are the same for all of them.
        event.name = "Reunião " + std::to_string(i);
        event.start = "2026-03-02T13:00:00Z";
        event.end = "2026-03-02T14:00:00Z";
        store.add(event);
        names.insert(event.name);
    }
    CalProfile profile;
    auto report = run_calendar_sync(profile, {"u1", {}}, cal, store, "2026-02-01T00:00:00+00:00");
    EXPECT_EQ(report.errors, std::vector<std::string>{});
    EXPECT_EQ(report.pushed, std::uint32_t{kEvents});
    {
        std::lock_guard lk(mu);
        EXPECT_EQ(refused, 12);
    }
    // Read directly from the server, not through the front that refuses requests. The multiset
    // keeps duplicates, so an event stored twice by a repeated send would make the comparison
    // fail.
    auto listed = CalDavCalendar(connection(), "devagar").list_changes(std::nullopt);
    ASSERT_TRUE(listed) << listed.error().text;
    std::multiset<std::string> remote;
    for (const auto& e : listed->events) remote.insert(e.summary);
    EXPECT_EQ(remote, std::multiset<std::string>(names.begin(), names.end()));
}

// A listed event is changed from the text and ETag the listing read, once;
// a change another client made since the listing is not overwritten.
TEST_P(CalDavServers, ChangesAListedEventFromTheListingsCopy) {
    server().make_calendar("copia");
    const std::string same = events_href("copia", "igual.ics"), other = events_href("copia", "outro.ics");
    ASSERT_EQ(
        server().request("PUT", same, ics("igual", {"DTSTART:20240501T130000Z", "SUMMARY:Igual"}), "text/calendar"),
        201);
    ASSERT_EQ(
        server().request("PUT", other, ics("outro", {"DTSTART:20240501T130000Z", "SUMMARY:Outro"}), "text/calendar"),
        201);
    FakeHttpServer proxy(relay());
    const auto conn = connection(proxy.base_url() + "/kelo");
    const CalDavCalendar cal(conn, "copia");
    auto listed = cal.list_changes(std::nullopt);
    ASSERT_TRUE(listed) << listed.error().text;
    ASSERT_EQ(listed->events.size(), 2u);
    // Written past the proxy and after the listing, so the copy the listing kept for this event is
    // now out of date, while the one for `same` still matches the server.
    const int changed = server().request(
        "PUT", other, ics("outro", {"DTSTART:20240501T130000Z", "SUMMARY:Outro", "LOCATION:Sala 2"}), "text/calendar");
    ASSERT_TRUE(changed == 201 || changed == 204) << changed;

    // Each step's request list is exact and in order, so an extra read or a missing one fails the
    // test even when the stored event ends up right.
    struct Step {
        std::string href;
        std::vector<std::string> requests;  // after the PUT, the read-back
        std::string location;               // of the stored event
    };
    // The steps depend on their order: the third reaches the same event as the first and shows
    // that the listing's copy has been used up by then.
    const Step steps[] = {
        {same, {"PUT " + same, "GET " + same}, ""},
        // The listing's ETag is refused (412): read anew and patched once more.
        {other, {"PUT " + other, "GET " + other, "PUT " + other, "GET " + other}, "Sala 2"},
        // A copy serves once: the next change reads the event first, which
        // holds that change already: nothing is written.
        {same, {"GET " + same}, ""},
    };
    for (const auto& step : steps) {
        const std::size_t before = proxy.requests().size();
        // The patch sets nothing but the back-end id, with the same value in each step. That is
        // why the third step finds the event already as wanted and sends no PUT.
        auto updated = cal.update_event(step.href, with_kelo_id(nlohmann::json::object(), "k1"));
        ASSERT_TRUE(updated) << updated.error().text;
        EXPECT_EQ(requests_of(proxy, before), step.requests) << step.href;
        EXPECT_EQ(updated->kelo_event_id, "k1");
        EXPECT_EQ(updated->location, step.location) << step.href;
    }
}

// A token the server does not know asks for a full listing. Xandikos 0.2.8
// answers it with 500 instead of its valid-sync-token error: a server
// failure, which the sync answers with a full listing of its own.
TEST_P(CalDavServers, AnUnknownTokenResetsTheListingButXandikosAnswers500) {
    server().make_calendar("desconhecido");
    const auto conn = connection();
    const CalDavCalendar cal(conn, "desconhecido");
    // Kind::Reset carries no text, as it is a signal to list anew and not a message for the user.
    // The other kind keeps the server's status line.
    const auto expected = GetParam() == "xandikos"
                              ? ListChangesError{ListChangesError::Kind::ServerFailed,
                                                 "O Google Agenda respondeu 500 Internal Server Error."}
                              : ListChangesError{ListChangesError::Kind::Reset, ""};
    // One token is a plain word and one has the form of a URL, so the result does not depend on
    // the token merely looking malformed.
    for (const std::string bad : {"nada", "http://radicale.org/ns/sync/0"})
        EXPECT_EQ(cal.list_changes(bad), std::unexpected(expected)) << bad;
}

TEST_P(CalDavServers, ListsTheEventsOfARange) {
    server().make_calendar("vista");
    const auto conn = connection();
    const CalDavCalendar cal(conn, "vista");
    ASSERT_TRUE(cal.create_event(timed("Dentro", "2024-05-01T10:00:00-03:00", "2024-05-01T11:00:00-03:00")));
    ASSERT_TRUE(cal.create_event(timed("Fora", "2024-06-01T10:00:00-03:00", "2024-06-01T11:00:00-03:00")));
    // Lies within the range, at 15:00Z on 1 May, so its absence from the result comes from
    // STATUS:CANCELLED and not from its time. "Fora" covers the other reason to be left out, its
    // date a month later.
    ASSERT_EQ(server().request("PUT", events_href("vista", "c.ics"),
                               ics("c", {"DTSTART:20240501T150000Z", "DTEND:20240501T160000Z", "SUMMARY:Cancelado",
                                         "STATUS:CANCELLED"}),
                               "text/calendar"),
              201);
    // The bounds carry an offset: the day runs from 03:00Z on 1 May to 03:00Z on 2 May, and
    // "Dentro" at 13:00Z falls inside.
    auto got = caldav_events_in_range(conn, "vista", "2024-05-01T00:00:00-03:00", "2024-05-02T00:00:00-03:00");
    ASSERT_TRUE(got) << got.error().text;
    std::set<std::string> seen;
    for (const auto& e : *got) {
        EXPECT_TRUE(e.id.starts_with(events_href("vista", ""))) << e.id;
        seen.insert(e.summary + " " + e.start.date_time.value_or(""));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"Dentro 2024-05-01T13:00:00Z"}));
}

// Weekly series from Wednesday 3 April: one has an occurrence on 1 May, the
// other ended the week before. Asked to expand them, Radicale selects the
// series by its occurrences but answers it as stored, not expanded: the
// master, expanded here into the occurrence of 1 May. Xandikos 0.2.8 finds
// no occurrence of a series in the range at all.
TEST_P(CalDavServers, ARangeOfSeriesIsNotExpandedByRadicaleAndMissedByXandikos) {
    server().make_calendar("series");
    const auto conn = connection();
    // From 3 April the weekly steps are 10, 17 and 24 April and 1 May. UNTIL at midnight UTC on 25
    // April still admits the 24th but not 1 May, so "encerrada" has nothing to show on the day
    // asked for.
    for (const auto& [name, rule] : {std::pair<std::string, std::string>{"semanal", "FREQ=WEEKLY"},
                                     {"encerrada", "FREQ=WEEKLY;UNTIL=20240425T000000Z"}})
        ASSERT_EQ(server().request("PUT", events_href("series", name + ".ics"),
                                   ics(name, {"DTSTART:20240403T130000Z", "DTEND:20240403T140000Z", "RRULE:" + rule,
                                              "SUMMARY:Série " + name}),
                                   "text/calendar"),
                  201);
    auto got = caldav_events_in_range(conn, "series", "2024-05-01T00:00:00-03:00", "2024-05-02T00:00:00-03:00");
    ASSERT_TRUE(got) << got.error().text;
    std::set<std::string> seen;
    // The start is part of the compared text, so an unexpanded master would be caught: it would
    // show 3 April instead of 1 May.
    for (const auto& e : *got) seen.insert(e.summary + " " + e.start.date_time.value_or(""));
    EXPECT_EQ(seen, GetParam() == "xandikos" ? std::set<std::string>{}
                                             : std::set<std::string>{"Série semanal 2024-05-01T13:00:00Z"});
}

TEST_P(CalDavServers, AnUnreadableEntryIsNeitherReadNorRemoved) {
    server().make_calendar("ilegivel");
    const auto conn = connection();
    const CalDavCalendar cal(conn, "ilegivel");
    test::ChangeClock clock;
    test::MemoryKeloStore store(clock, "u1");
    KeloEvent event;
    event.name = "Reunião";
    event.start = "2026-03-02T13:00:00Z";
    event.end = "2026-03-02T14:00:00Z";
    const std::string id = store.add(event);
    CalProfile profile;
    const model::SyncScope scope{"u1", {}};
    const std::string now = "2026-02-01T00:00:00+00:00";
    // The first sync creates the remote event and records the link between the back-end id and the
    // href; the rest of the test is about keeping that link.
    auto first = run_calendar_sync(profile, scope, cal, store, now);
    ASSERT_EQ(first.pushed, 1u) << testing::PrintToString(first.errors);
    const std::string href = profile.map.at(id).google_id;

    // Another client turns the resource into a task, which Radicale keeps
    // and the reader gives no event for.
    const std::string task =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Teste//Teste//PT\r\nBEGIN:VTODO\r\nUID:" + id +
        "@kelo-client\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Tarefa\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    const int put = server().request("PUT", href, task, "text/calendar");
    ASSERT_TRUE(put == 201 || put == 204) << put;
    auto listed = cal.list_changes(std::nullopt);
    ASSERT_TRUE(listed) << listed.error().text;
    EXPECT_TRUE(listed->events.empty());
    // The listing names the resource as unreadable instead of leaving it out without a word. That
    // is how a sync can tell "there but not understood" from "gone".
    EXPECT_EQ(listed->unreadable_ids, std::vector<std::string>{href});

    // A full listing (as after a reset) keeps the link and the back-end event.
    profile.sync_token.reset();
    const CalProfile before = profile;
    auto full = run_calendar_sync(profile, scope, cal, store, now);
    EXPECT_TRUE(full.errors.empty()) << testing::PrintToString(full.errors);
    EXPECT_EQ(full.deleted, 0u);
    EXPECT_EQ(profile.map, before.map);
    ASSERT_NE(store.find(id), nullptr);
    EXPECT_FALSE(store.find(id)->is_trash);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(CalDavFake, ListingFailures) {
    // Target of the 302 case. It gives a valid, empty listing, so a client that did follow the
    // redirect would succeed and leave a request here to be found.
    FakeHttpServer other(
        [](const FakeRequest&, FakeResponder& res) { res.send(207, "<multistatus xmlns=\"DAV:\"/>"); });
    const std::string sync_error = R"(<d:error xmlns:d="DAV:"><d:valid-sync-token/></d:error>)";
    struct Case {
        int status;
        std::string body;
        Headers headers;
        ListChangesError error;
    };
    // A reset needs either the valid-sync-token error in the body, with 403 or 409, or a plain
    // 410. The same 403 without that body is a final failure. Statuses from 500 up are kept apart
    // as ServerFailed, even an unregistered one such as 599. The 207 case has a root element that
    // is never closed.
    const Case cases[] = {
        {401, "", {}, {ListChangesError::Kind::Failed, kRefused}},
        {403, sync_error, {}, {ListChangesError::Kind::Reset, ""}},
        {409, sync_error, {}, {ListChangesError::Kind::Reset, ""}},
        {410, "", {}, {ListChangesError::Kind::Reset, ""}},
        {403, "", {}, {ListChangesError::Kind::Failed, "O Google Agenda respondeu 403 Forbidden."}},
        {404, "", {}, {ListChangesError::Kind::Failed, kCalDavGone}},
        {500, "", {}, {ListChangesError::Kind::ServerFailed, "O Google Agenda respondeu 500 Internal Server Error."}},
        {599, "", {}, {ListChangesError::Kind::ServerFailed, "O Google Agenda respondeu 599 <unknown status code>."}},
        {207,
         "<d:multistatus xmlns:d=\"DAV:\">",
         {},
         {ListChangesError::Kind::Failed, "O Google Agenda respondeu um XML inválido."}},
        {302,
         "",
         {{"Location", other.base_url() + "/calendar/dav/c/events/"}},
         {ListChangesError::Kind::Failed, "O Google Agenda respondeu 302 Found."}},
    };
    for (const auto& c : cases) {
        FakeHttpServer server([&](const FakeRequest&, FakeResponder& res) { res.send(c.status, c.body, c.headers); });
        const auto conn = caldav_client_new(server.base_url(), "a@b.com", "segredo");
        // The ampersand in the token must reach the server as &amp;amp; or the request body would
        // not be well-formed XML.
        EXPECT_EQ(CalDavCalendar(conn, "a@b.com").list_changes("tok&1"), std::unexpected(c.error)) << c.status;
        const auto requests = server.requests();
        // Exactly one request: none of these answers is retried or followed by a second attempt of
        // another kind.
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.method, "REPORT");
        EXPECT_EQ(r.path, "/calendar/dav/a%40b.com/events/");
        EXPECT_EQ(r.header("Depth"), "1");
        EXPECT_EQ(r.header("Content-Type"), "application/xml; charset=utf-8");
        EXPECT_EQ(r.header("Authorization"), "Basic " + text::base64_encode("a@b.com:segredo"));
        EXPECT_NE(r.body.find("<d:sync-token>tok&amp;1</d:sync-token>"), std::string::npos);
    }
    EXPECT_TRUE(other.requests().empty());  // the redirect was not followed

    // A port that was free a moment ago, with nothing started on it, stands for a server that
    // cannot be reached. The message may give the cause but not the request's path, which contains
    // the calendar id.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_port());
    const auto conn = caldav_client_new(closed, "a@b.com", "segredo");
    auto failed = CalDavCalendar(conn, "a@b.com").list_changes(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("Não consegui falar com o Google Agenda (")) << failed.error().text;
    EXPECT_EQ(failed.error().text.find("/calendar/dav/"), std::string::npos) << failed.error().text;
}

// The status part is either a propstat block or a bare status. The difference matters: a bare 404
// says that the member itself is gone, while a 404 inside a propstat says that a property is
// missing.
std::string member(const std::string& href, const std::string& status_part) {
    return "<d:response><d:href>" + href + "</d:href>" + status_part + "</d:response>";
}

TEST(CalDavFake, MembersBatchesAndForeignHrefs) {
    FakeHttpServer foreign([](const FakeRequest&, FakeResponder& res) { res.send(200, ""); });
    const std::string ok =
        "<d:propstat><d:prop><d:getetag>\"1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    std::mutex mu;
    std::vector<std::size_t> batches;
    std::string sync;
    // The collection itself, the empty href and the foreign one must be skipped. "rel.ics" is
    // resolved against the collection. "gone.ics" has a bare 404 and is a removal. "odd.ics" has
    // its 404 on the property, so it is neither fetched nor reported as removed. With the 51
    // numbered members, 52 are left to fetch.
    sync += member("/calendar/dav/c/events/", ok) + member("", ok) + member(foreign.base_url() + "/x.ics", ok) +
            member("rel.ics", ok) +
            member("/calendar/dav/c/events/gone.ics", "<d:status>HTTP/1.1 404 Not Found</d:status>") +
            member("/calendar/dav/c/events/odd.ics",
                   "<d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>");
    for (int i = 0; i < 51; ++i) sync += member("/calendar/dav/c/events/e" + std::to_string(i) + ".ics", ok);
    // The order of the branches matters. Range queries and sync listings are also REPORT requests,
    // so they are recognised by their bodies before the general REPORT branch, which answers the
    // fetch of listed members. What is left after PUT is the GET that precedes an update.
    FakeHttpServer server([&](const FakeRequest& r, FakeResponder& res) {
        std::string out = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
        if (r.method == "PROPFIND") {
            out += member("/calendar/dav/sem%20nome/events/",
                          "<d:propstat><d:prop><d:displayname/><d:resourcetype><d:collection/><c:calendar/>"
                          "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>");
        } else if (r.body.find("calendar-query") != std::string::npos) {
            // An already expanded answer: two occurrences with their own RECURRENCE-ID and no
            // master event. The client has to take both as they are. The third entry below has an
            // empty href and must be dropped, although its data can be read.
            const std::string series =
                "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nRECURRENCE-ID:20240506T130000Z\r\n"
                "DTSTART:20240506T130000Z\r\nSUMMARY:Semanal\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
                "RECURRENCE-ID:20240513T130000Z\r\nDTSTART:20240513T130000Z\r\nSUMMARY:Semanal\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n";
            for (const auto& [href, data] :
                 {std::pair<std::string, std::string>{"/calendar/dav/c/events/s.ics", series},
                  {"/calendar/dav/c/events/u.ics", ics("u", {"DTSTART:20240502T130000Z", "SUMMARY:Uma vez"})},
                  {"", ics("v", {"DTSTART:20240502T130000Z"})}})
                out += member(href, "<d:propstat><d:prop><c:calendar-data>" + data +
                                        "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>");
        } else if (r.body.find("sync-collection") != std::string::npos) {
            out += sync + "<d:sync-token>tok2</d:sync-token>";
        } else if (r.method == "REPORT") {
            std::size_t count = 0;
            // Steps through the requested hrefs; 8 is the length of the opening tag. Each href
            // comes back as the UID and summary of its event, so the test can see which data was
            // matched to which member.
            for (std::size_t at = r.body.find("<d:href>"); at != std::string::npos;
                 at = r.body.find("<d:href>", at + 1)) {
                const std::size_t end = r.body.find("</d:href>", at);
                const std::string href = r.body.substr(at + 8, end - at - 8);
                ++count;
                out += member(href, "<d:propstat><d:prop><c:calendar-data>" +
                                        ics(href, {"DTSTART:20240501T130000Z", "SUMMARY:" + href}) +
                                        "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>");
            }
            std::lock_guard lk(mu);
            batches.push_back(count);
        } else if (r.method == "PUT") {
            return res.send(204, "");
        } else {
            // y.ics: an ETag with a control character; w.ics: a weak one.
            const bool weak = r.path.ends_with("/w.ics");
            // The ETag literal is split after \x01 because a hexadecimal escape takes in every hex
            // digit that follows: written together, \x01b would be the single character 0x1B.
            return res.send(200, ics("y", {"DTSTART:20240501T130000Z"}),
                            {{"ETag", weak ? std::string("W/\"1\"")
                                           : std::string("\"a\x01"
                                                         "b\"")}});
        }
        res.send(207, out + "</d:multistatus>", {{"Content-Type", "application/xml; charset=utf-8"}});
    });
    const auto conn = caldav_client_new(server.base_url(), "a@b.com", "segredo");
    const CalDavCalendar cal(conn, "c");
    auto got = cal.list_changes("tok1");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->next_sync_token, "tok2");
    // 52 members in groups of at most 50 give one full request and one of 2. One more than a round
    // number of members would not be enough to tell a full batch from the rest, so both sizes are
    // checked.
    EXPECT_EQ(batches, (std::vector<std::size_t>{50, 2}));
    // The 52 fetched events plus one removal. The removal stands last although the server named it
    // ahead of the numbered members, because removals are appended after the events.
    ASSERT_EQ(got->events.size(), 53u);
    EXPECT_EQ(got->events[0].id, "/calendar/dav/c/events/rel.ics");
    EXPECT_EQ(got->events[1].id, "/calendar/dav/c/events/e0.ics");
    EXPECT_EQ(got->events[1].summary, "/calendar/dav/c/events/e0.ics");
    EXPECT_EQ(got->events.back(), caldav_removed_event("/calendar/dav/c/events/gone.ics"));

    // The view's range; the instances of an expanded series each count.
    auto range = caldav_events_in_range(conn, "c", "2024-05-01T00:00:00-03:00", "2024-05-31T00:00:00-03:00");
    ASSERT_TRUE(range) << range.error().text;
    std::vector<std::string> starts;
    for (const auto& e : *range) starts.push_back(e.summary + " " + e.start.date_time.value_or(""));
    EXPECT_EQ(starts, (std::vector<std::string>{"Semanal 2024-05-06T13:00:00Z", "Semanal 2024-05-13T13:00:00Z",
                                                "Uma vez 2024-05-02T13:00:00Z"}));
    const std::string query = server.requests().back().body;
    EXPECT_NE(query.find(R"(<c:expand start="20240501T030000Z" end="20240531T030000Z"/>)"), std::string::npos);
    EXPECT_NE(query.find(R"(<c:time-range start="20240501T030000Z" end="20240531T030000Z"/>)"), std::string::npos);
    // A bound that does not read is left out, and so is the expansion.
    ASSERT_TRUE(caldav_events_in_range(conn, "c", "ontem", "2024-05-31T00:00:00Z"));
    const std::string open = server.requests().back().body;
    // With the start unreadable, the range stays open on that side and keeps its end. Expansion
    // needs both bounds, so plain calendar-data is requested.
    EXPECT_NE(open.find(R"(<c:calendar-data/></d:prop>)"), std::string::npos);
    EXPECT_NE(open.find(R"(<c:time-range end="20240531T000000Z"/>)"), std::string::npos);

    // A calendar without a display name is named by its id.
    EXPECT_EQ(caldav_list_calendars(conn),
              (std::vector<model::CalendarChoice>{{"sem nome", "sem nome", "", false, false, false}}));
    const auto propfind = server.requests().back();
    EXPECT_EQ(propfind.path, "/calendar/dav/a%40b.com/");
    EXPECT_EQ(propfind.header("Depth"), "1");

    // Credentials go to no other origin, and a header that carries a control
    // character (here an ETag the server gave) is not sent.
    const std::string away = foreign.base_url() + "/calendar/dav/c/events/x.ics";
    // The other server differs from the connection's in its port alone, which is already another
    // origin. The href is absolute and has a well-formed calendar path, so the origin check is the
    // one thing that can refuse it.
    EXPECT_EQ(cal.delete_event(away), std::unexpected(kForeign));
    EXPECT_EQ(cal.update_event(away, {{"summary", "x"}}), std::unexpected(RemoteUpdateError{kForeign}));
    EXPECT_TRUE(foreign.requests().empty());
    // The GET succeeds and hands over an ETag with a control character. The update would put it in
    // If-Match, so it stops before the PUT; the loop below confirms that no PUT arrived.
    EXPECT_EQ(cal.update_event("/calendar/dav/c/events/y.ics", {{"summary", "x"}}),
              std::unexpected(RemoteUpdateError{
                  "Um cabeçalho do pedido ao Google Agenda tem caractere de controle; o pedido não foi enviado."}));
    for (const auto& r : server.requests()) EXPECT_NE(r.method, "PUT");
    // A weak ETag never matches (If-Match compares strongly): the update then
    // asks only that the event still exists.
    auto weak = cal.update_event("/calendar/dav/c/events/w.ics", {{"summary", "x"}});
    ASSERT_TRUE(weak) << weak.error().text;
    std::vector<std::string> conditions;
    // The server's record covers the whole test, but no PUT had been sent before the weak ETag's
    // update, so a single condition is expected.
    for (const auto& r : server.requests())
        if (r.method == "PUT") conditions.push_back(r.header("If-Match"));
    EXPECT_EQ(conditions, std::vector<std::string>{"*"});
}

// A server that asks to wait (429 or 503 with Retry-After, in seconds or as
// an HTTP-date) gets the request again after that wait, within the
// request's own limit; a wait it cannot have is not waited for.
TEST(CalDavFake, WaitsAsLongAsTheServerAsks) {
    using namespace std::chrono_literals;
    const std::string k429 = "O Google Agenda respondeu 429 Too Many Requests.";
    // The current time is cut to whole seconds first, because %S would otherwise print fractions,
    // which HTTP-dates do not have. A date one second ahead therefore asks for a wait of at most
    // one second.
    auto http_date = [](std::chrono::seconds from_now, const char* form) {
        return date::format(form,
                            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + from_now);
    };
    struct Case {
        const char* name;
        int status;
        // A function and not a string, because a date must be worked out when the answer is sent.
        // Made when the table is built, it would already have passed by the time its case runs.
        std::function<std::optional<std::string>()> retry_after;  // none: no header
        int refusals;                                             // answers refused before a 200; -1: every one
        std::chrono::milliseconds timeout;
        std::size_t requests;
        std::optional<std::string> error;  // none: the body came
    };
    const auto seconds = [](const char* s) { return [s] { return std::optional<std::string>(s); }; };
    // `requests` tells a wait that was honoured from one that was given up. For waits that add up:
    // sends at about 0, 1 and 2 seconds fit in 2500 ms, a fourth at 3 seconds does not, so there
    // are 3. A wait that is too long, or unreadable, ends after the first answer. In each failing
    // case the server's own status is reported, not a timeout.
    const Case cases[] = {
        {"seconds", 429, seconds("1"), 1, kCalDavTimeout, 2, std::nullopt},
        {"seconds, twice, with blanks", 503, seconds(" 0 "), 2, kCalDavTimeout, 3, std::nullopt},
        {"an HTTP-date ahead", 429,
         [&] { return std::optional<std::string>(http_date(1s, "%a, %d %b %Y %H:%M:%S GMT")); }, 1, kCalDavTimeout, 2,
         std::nullopt},
        {"an HTTP-date past, RFC 850 form", 429,
         [&] { return std::optional<std::string>(http_date(-5s, "%A, %d-%b-%y %H:%M:%S GMT")); }, 1, kCalDavTimeout, 2,
         std::nullopt},
        {"an HTTP-date past, asctime form", 503,
         [&] { return std::optional<std::string>(http_date(-5s, "%a %b %e %H:%M:%S %Y")); }, 1, kCalDavTimeout, 2,
         std::nullopt},
        {"longer than the request may take", 429, seconds("60"), 1, kCalDavTimeout, 1, k429},
        {"too large a number", 429, seconds("99999999999999999999999"), 1, kCalDavTimeout, 1, k429},
        {"a date far ahead", 429,
         [&] { return std::optional<std::string>(http_date(3600s, "%a, %d %b %Y %H:%M:%S GMT")); }, 1, kCalDavTimeout,
         1, k429},
        {"waits that add up past the limit", 429, seconds("1"), -1, 2500ms, 3, k429},
        {"as many sends as allowed", 503, seconds("0"), -1, kCalDavTimeout, std::size_t{kCalDavAttempts},
         "O Google Agenda respondeu 503 Service Unavailable."},
        {"no Retry-After", 429, [] { return std::optional<std::string>(); }, 1, kCalDavTimeout, 1, k429},
        {"unreadable", 429, seconds("amanhã"), 1, kCalDavTimeout, 1, k429},
        {"another status", 500, seconds("0"), 1, kCalDavTimeout, 1,
         "O Google Agenda respondeu 500 Internal Server Error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> answered{0};
        FakeHttpServer server([&](const FakeRequest&, FakeResponder& res) {
            // A negative count short-circuits and refuses without end. Otherwise the counter lets
            // the first `refusals` requests fail and the next succeed: with 2 refusals, the third
            // request gets the body.
            if (c.refusals < 0 || answered++ < c.refusals) {
                Headers headers;
                if (auto value = c.retry_after()) headers.emplace_back("Retry-After", *value);
                return res.send(c.status, "", headers);
            }
            res.send(200, "corpo");
        });
        auto conn = caldav_client_new(server.base_url(), "a@b.com", "segredo");
        conn.timeout = c.timeout;
        auto got = caldav_get(conn, server.base_url() + "/calendar/dav/c/events/x.ics");
        EXPECT_EQ(server.requests().size(), c.requests);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text, *c.error);
        } else {
            ASSERT_TRUE(got) << got.error().text;
            EXPECT_EQ(got->body, "corpo");
        }
    }
}

// Each refusal as too many halves how many requests of the connection may
// be under way (never below one); each success widens it by one again.
TEST(CalDavFake, FewerRequestsAtOnceWhileTheServerAsksToSlowDown) {
    std::atomic<bool> refuse{true};
    FakeHttpServer server([&](const FakeRequest&, FakeResponder& res) {
        // A wait of zero keeps the repeated sends quick, while each 429 still counts as a refusal.
        if (refuse) return res.send(429, "", {{"Retry-After", "0"}});
        res.send(200, "");
    });
    const auto conn = caldav_client_new(server.base_url(), "a@b.com", "segredo");
    // The copy is used for some of the calls and the original for others, to show that either one
    // moves the same limit.
    const auto copy = conn;  // shares the limit
    const std::string url = server.base_url() + "/calendar/dav/c/events/x.ics";
    EXPECT_EQ(conn.gate->limit(), kCalDavMostAtOnce);
    ASSERT_FALSE(caldav_get(conn, url));
    // 16, 8, 4, 2, 1, and the fifth refusal leaves it at 1. At zero no request could start, and so
    // no success could ever raise it again.
    EXPECT_EQ(copy.gate->limit(), std::size_t{1});  // 16 halved five times
    refuse = false;
    ASSERT_TRUE(caldav_get(copy, url));
    ASSERT_TRUE(caldav_get(copy, url));
    EXPECT_EQ(conn.gate->limit(), std::size_t{3});
    // From 3, sixteen more successes would lead to 19 without a ceiling; the limit has to stop at
    // kCalDavMostAtOnce.
    for (std::size_t i = 0; i < kCalDavMostAtOnce; ++i) ASSERT_TRUE(caldav_get(conn, url));
    EXPECT_EQ(conn.gate->limit(), kCalDavMostAtOnce);
}

// Only an overridden occurrence, without the series it belongs to: valid
// iCalendar that the reader gives no event for.
std::string lone_occurrence(const std::string& uid) {
    // The occurrence has been moved from 13:00Z to 15:00Z. Its RECURRENCE-ID points to a slot in a
    // series that is not in the text.
    return ics(uid, {"RECURRENCE-ID:20260302T130000Z", "DTSTART:20260302T150000Z", "DTEND:20260302T160000Z",
                     "SUMMARY:Só uma ocorrência"});
}

TEST(CalDavFake, MembersThatCannotBeReadAreNamed) {
    const std::string ok =
        "<d:propstat><d:prop><d:getetag>\"1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    auto data = [](const std::string& ical) {
        return "<d:propstat><d:prop><c:calendar-data>" + ical +
               "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    };
    const std::string dir = "/calendar/dav/c/events/";
    FakeHttpServer server([&](const FakeRequest& r, FakeResponder& res) {
        std::string out = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
        // The sync listing names four members and the fetch that follows answers for three. That
        // covers three ways of being unreadable: data that gives no event, an answer without
        // calendar data, and no answer at all.
        if (r.body.find("sync-collection") != std::string::npos) {
            for (const char* name : {"ok.ics", "only-override.ics", "no-data.ics", "left-out.ics"})
                out += member(dir + name, ok);
        } else {
            out += member(dir + "ok.ics", data(ics("ok", {"DTSTART:20240501T130000Z", "SUMMARY:Lido"})));
            out += member(dir + "only-override.ics", data(lone_occurrence("o")));
            out += member(dir + "no-data.ics", ok);
        }
        res.send(207, out + "</d:multistatus>", {{"Content-Type", "application/xml; charset=utf-8"}});
    });
    const auto conn = caldav_client_new(server.base_url(), "a@b.com", "segredo");
    auto got = CalDavCalendar(conn, "c").list_changes(std::nullopt);
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->events.size(), 1u);
    EXPECT_EQ(got->events[0].summary, "Lido");
    // All three are named in the order of the listing, and the one readable member is still
    // delivered: a bad entry does not fail the listing as a whole.
    EXPECT_EQ(got->unreadable_ids,
              (std::vector<std::string>{dir + "only-override.ics", dir + "no-data.ics", dir + "left-out.ics"}));
}

// A listing that a slow server sends steadily for longer than a request may
// take in all is read to its end; one that falls silent fails once the
// silence has lasted that long. The connections' limit is shortened from
// kCalDavTimeout to kLimit.
TEST(CalDavSlowServer, AListingEndsOnSilenceNotOnItsLength) {
    using namespace std::chrono_literals;
    constexpr int kMembers = 2000, kPieces = 70;
    constexpr auto kLimit = 3s;
    constexpr auto kPause = 50ms;  // 70 pieces: 3.5 s in all, more than kLimit
    // Keeps the test meaningful if the numbers are changed: unless the stream lasts longer than
    // the limit, a limit on the total time would pass unnoticed. Each single pause must also stay
    // well below kLimit, or the steady server would count as silent.
    static_assert(kPieces * kPause > kLimit);
    const std::string dir = "/calendar/dav/c/events/";
    const std::string etag =
        "<d:propstat><d:prop><d:getetag>\"1\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    const Headers xml{{"Content-Type", "application/xml; charset=utf-8"}};
    const std::string open = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
    FakeHttpServer steady([&](const FakeRequest& r, FakeResponder& res) {
        // Just the sync listing is slow. The fetches of members that follow it are answered in one
        // piece, so the time under test is that of a single streamed answer.
        if (r.body.find("sync-collection") == std::string::npos) {
            std::string out = open;
            for (std::size_t at = r.body.find("<d:href>"); at != std::string::npos;
                 at = r.body.find("<d:href>", at + 1)) {
                const std::string href = r.body.substr(at + 8, r.body.find("</d:href>", at) - at - 8);
                out += member(href, "<d:propstat><d:prop><c:calendar-data>" +
                                        ics(href, {"DTSTART:20240501T130000Z", "SUMMARY:Lento"}) +
                                        "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>");
            }
            return res.send(207, out + "</d:multistatus>", xml);
        }
        res.begin_stream(207, xml);
        // A failed write means the client has hung up; the handler ends there instead of sleeping
        // through the remaining pieces.
        if (!res.write(open)) return;
        for (int piece = 0; piece < kPieces; ++piece) {
            std::this_thread::sleep_for(kPause);
            std::string out;
            // Multiplying before dividing spreads the 2000 members over 70 pieces without gaps or
            // overlaps: the first covers 0 to 27, the second 28 to 56, and the last ends at 1999.
            // Each piece's end is the next one's start, so each member is sent once.
            for (int i = piece * kMembers / kPieces; i < (piece + 1) * kMembers / kPieces; ++i)
                out += member(dir + "e" + std::to_string(i) + ".ics", etag);
            if (!res.write(out)) return;
        }
        res.write("<d:sync-token>tok</d:sync-token></d:multistatus>");
        res.end_stream();
    });
    // Declared before the server whose handler writes to it, so it is destroyed after that server.
    std::atomic<bool> dropped{false};
    FakeHttpServer stalled([&](const FakeRequest&, FakeResponder& res) {
        res.begin_stream(207, xml);
        res.write(open + member(dir + "e0.ics", etag));
        // Sends nothing more and waits for the client to give up. The 30 seconds beyond the limit
        // leave room for a slow machine and still end the handler if the client never hangs up.
        dropped = res.wait_for_disconnect(kLimit + 30s);
    });

    auto stalled_conn = caldav_client_new(stalled.base_url(), "a@b.com", "segredo");
    stalled_conn.timeout = kLimit;
    // Runs beside the steady listing, so the two waits of several seconds overlap instead of
    // adding up. The connection is captured by reference; it is declared before the future, whose
    // destructor waits for the task, so it outlives the task even if an assertion returns early.
    auto silent =
        std::async(std::launch::async, [&] { return CalDavCalendar(stalled_conn, "c").list_changes(std::nullopt); });
    auto conn = caldav_client_new(steady.base_url(), "a@b.com", "segredo");
    conn.timeout = kLimit;
    auto got = CalDavCalendar(conn, "c").list_changes(std::nullopt);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->events.size(), std::size_t{kMembers});
    // The token is the last thing in the stream, so having it shows that the answer was read to
    // its end and not cut off at the limit.
    EXPECT_EQ(got->next_sync_token, "tok");
    EXPECT_TRUE(got->unreadable_ids.empty());

    auto failed = silent.get();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text.starts_with("Não consegui falar com o Google Agenda (")) << failed.error().text;
    EXPECT_TRUE(dropped) << "the client did not hang up on the silent server";
}

}  // namespace
}  // namespace kelo::calendar
