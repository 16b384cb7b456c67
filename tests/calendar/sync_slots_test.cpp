// The sync with its operations side by side: what it writes against the
// in-memory sources, against Radicale or Xandikos and the fake back end,
// and how it stops when cancelled.
#include "calendar/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calendar/caldav_calendar.h"
#include "calendar/kelo_calendar_api.h"
#include "fakes/dav_server.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/memory_calendar.h"
#include "fakes/scoped_env.h"
#include "fakes/varied_calendar.h"
#include "fakes/wait.h"

namespace kelo::calendar {
namespace {

using test::CalOp;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Passed as the current time to each run in these tests, so the results don't hang on the day the
// suite runs. All hand-made events fall later, from March to May 2026, and a run that gets to its
// end stores this very string as last_sync.
const std::string kSlotsNow = "2026-02-01T00:00:00+00:00";
const std::string kCancelledRun = "A sincronização da agenda foi cancelada.";

// Puts visit i on day 1 + i % 28 of March, padded to two digits while i % 28 is below 9: visit 8
// falls on the 09th, visit 9 on the 10th, visit 28 on the 01st again. Dates therefore repeat, and
// the number in the summary is what tells visits apart and what the planted failures match on.
RemoteEvent slots_remote_event(int i) {
    RemoteEvent e;
    e.summary = "Visita nº " + std::to_string(i) + " à obra";
    e.start.date_time = "2026-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28) + "T10:00:00Z";
    e.end.date_time = "2026-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28) + "T11:00:00Z";
    return e;
}

// The start and end are the same for every i, so only the name separates these events. The creator
// defaults to the user of the sync scope; SlotsWorld passes another one for some of them.
KeloEvent slots_backend_event(int i, std::string created_by = "u1") {
    KeloEvent e;
    e.name = "Reunião nº " + std::to_string(i);
    e.start = "2026-04-10T13:00:00Z";
    e.end = "2026-04-10T14:00:00Z";
    e.created_by = std::move(created_by);
    return e;
}

// Two sides with work of every kind for a second run: remote events new,
// changed and cancelled, back-end events new, changed, trashed and gone,
// changes on both sides, and one failure on each side.
struct SlotsWorld {
    // Has to stay first: members are built in declaration order, and both in-memory sides are
    // constructed from this clock.
    test::ChangeClock clock;
    test::MemoryRemoteCalendar remote{clock};
    test::MemoryKeloStore store{clock, "u1"};
    CalProfile profile;
    model::SyncScope scope{"u1", {}};

    SlotsWorld() {
        for (int i = 0; i < 30; ++i) remote.add(slots_remote_event(i));
        // Events 0, 7, 14, 21 and 28 belong to a user outside the scope, the other 25 to the one
        // being synced.
        for (int i = 0; i < 30; ++i) store.add(slots_backend_event(i, i % 7 == 0 ? "u2" : "u1"));
        // The setup run uses one slot on purpose. Operations then happen in a fixed order, both
        // worlds of a comparison get the same ids, and the loop below picks the same events in
        // each.
        run_calendar_sync(profile, scope, remote, store, kSlotsNow, {.slots = 1});
        // Visits 30 to 44 and, below, meetings 30 to 44 come after the setup run, so they have no
        // link yet and are the new events of the second run.
        for (int i = 30; i < 45; ++i) remote.add(slots_remote_event(i));
        for (int i = 30; i < 45; ++i) store.add(slots_backend_event(i));
        int n = 0;
        for (const auto& [id, entry] : profile.map) {
            // Deals the links out in map order, six at a time: links 0, 6, 12 get a remote edit,
            // 1, 7, 13 a back-end edit, and so on. The sixth of each group stays untouched, so the
            // second run also meets links with nothing to do.
            switch (n++ % 6) {
                case 0: remote.edit(entry.google_id, [](RemoteEvent& e) { e.summary += " (remarcada)"; }); break;
                case 1: store.edit(id, [](KeloEvent& e) { e.description = "Atualizada no Kelo"; }); break;
                case 2: remote.cancel(entry.google_id); break;
                case 3: store.trash(id); break;
                case 4:
                    remote.edit(entry.google_id, [](RemoteEvent& e) { e.summary += " (dos dois lados)"; });
                    store.edit(id, [](KeloEvent& e) { e.description = "Também no Kelo"; });
                    break;
                default: break;
            }
        }
        // Removes the document outright instead of trashing it, for a link the profile still
        // holds. The loop has already passed over this last link, so this comes on top of whatever
        // it did there.
        store.erase(std::prev(profile.map.end())->first);
        // Visit 33 is one of those added after the setup run, so its creation in the back end is
        // still ahead and the failure strikes in the run under test.
        store.fail(CalOp::Create, "O Kelo recusou o evento: título repetido", "Visita nº 33 à obra");
        remote.fail(CalOp::Create, "O Google Agenda respondeu 500 Internal Server Error.", "k00065");
    }
};

// The links by what they join: the ids of created events and the change
// times follow the order in which the operations ran.
std::multiset<std::string> links_of(const SlotsWorld& w) {
    // A multiset, so two links joining equally named events count twice and a duplicate link shows
    // up in a comparison. A side that no longer exists is written as "?" and not skipped, which
    // keeps dangling links visible too.
    std::multiset<std::string> out;
    for (const auto& [id, entry] : w.profile.map) {
        const KeloEvent* backend = w.store.find(id);
        const RemoteEvent* remote = w.remote.find(entry.google_id);
        out.insert((backend ? backend->name : "?") + " <-> " + (remote ? remote->summary : "?"));
    }
    return out;
}

// Builds two identical worlds and runs the same second sync on each, once with one slot and once
// with eight. The single-slot run is the reference for everything compared.
TEST(CalendarSyncSlots, SideBySideWritesWhatOneAtATimeWrites) {
    SlotsWorld one, many;
    const auto alone = run_calendar_sync(one.profile, one.scope, one.remote, one.store, kSlotsNow, {.slots = 1});
    const auto side_by_side =
        run_calendar_sync(many.profile, many.scope, many.remote, many.store, kSlotsNow, {.slots = 8});

    // The lists are compared in order, so errors must be reported in the same sequence however the
    // operations overlapped. The size check that follows makes sure both planted failures really
    // happened, as two empty lists would be equal as well.
    EXPECT_EQ(side_by_side.errors, alone.errors);
    ASSERT_EQ(alone.errors.size(), 2u) << testing::PrintToString(alone.errors);
    EXPECT_EQ(side_by_side.pushed, alone.pushed);
    EXPECT_EQ(side_by_side.pulled, alone.pulled);
    EXPECT_EQ(side_by_side.deleted, alone.deleted);
    EXPECT_EQ(side_by_side.conflicts, alone.conflicts);
    // Lower bounds that keep the equalities above from holding over idle runs. The new visits
    // alone, 15 less the refused one, give 14 pulled events.
    EXPECT_GT(alone.pulled, 10u);
    EXPECT_GT(alone.deleted, 5u);
    // Only the number of ids is compared, because ids handed out during the run depend on which
    // operation came first.
    EXPECT_EQ(side_by_side.synced_event_ids.size(), alone.synced_event_ids.size());
    EXPECT_EQ(links_of(many), links_of(one));
    EXPECT_EQ(many.profile.kelo_mark, one.profile.kelo_mark);
    EXPECT_EQ(many.profile.sync_token, one.profile.sync_token);
    EXPECT_EQ(many.profile.last_error, one.profile.last_error);
    // Every link's times are those of its two events as they are now.
    for (const auto& [id, entry] : many.profile.map) {
        const RemoteEvent* remote = many.remote.find(entry.google_id);
        const KeloEvent* backend = many.store.find(id);
        // Stops the test before the pointers are dereferenced below; it also means that no link
        // may survive with one of its events gone.
        ASSERT_TRUE(remote && backend) << id;
        EXPECT_EQ(entry.google_updated, remote->updated) << id;
        EXPECT_EQ(entry.kelo_updated, backend->updated) << id;
    }
}

// Fires the token once `after` tags have been asked for, and counts the
// operations that began after it.
class CancellingRemote final : public RemoteCalendar {
public:
    // The wrapped calendar is held by reference and must outlive this object. The token is shared
    // with the run's options, so firing it here cancels the run from inside one of its own
    // operations.
    CancellingRemote(const RemoteCalendar& inner, CancelPtr cancel, int after)
        : inner_(inner), cancel_(std::move(cancel)), after_(after) {}

    std::expected<RemoteChanges, ListChangesError> list_changes(
        const std::optional<std::string>& token) const override {
        return inner_.list_changes(token);
    }
    std::expected<RemoteEvent, std::string> create_event(const Json& event) const override {
        return inner_.create_event(event);
    }
    std::expected<RemoteEvent, RemoteUpdateError> update_event(const std::string& id,
                                                               const Json& event) const override {
        // Looks at the token before the next line can fire it, so the call that cancels is not
        // counted as late itself. With after = 10, the tenth call fires and only calls entering
        // afterwards add to the count.
        if (cancel_->cancelled()) ++late_;
        // The atomic increment gives each caller its own number, so exactly one call matches even
        // when several slots arrive together. The call is still forwarded after firing, as an
        // operation under way is meant to finish.
        if (++tags_ == after_) cancel_->cancel();
        return inner_.update_event(id, event);
    }
    std::expected<void, std::string> delete_event(const std::string& id) const override {
        return inner_.delete_event(id);
    }
    // Counts update calls alone; listings, creations and deletions pass through unrecorded.
    int late() const { return late_; }

private:
    const RemoteCalendar& inner_;
    CancelPtr cancel_;
    int after_;
    // Mutable because the calendar interface is const, atomic because several slots call the same
    // object at once.
    mutable std::atomic<int> tags_{0};
    mutable std::atomic<int> late_{0};
};

// All 60 events are new to the back end, so each needs a creation there and then an update of the
// remote event with its tag. Cancelling at the tenth tag lands in the middle of that work.
TEST(CalendarSyncSlots, ACancelledRunKeepsWhatItDid) {
    test::ChangeClock clock;
    test::MemoryRemoteCalendar remote{clock};
    test::MemoryKeloStore store{clock, "u1"};
    for (int i = 0; i < 60; ++i) remote.add(slots_remote_event(i));
    CalProfile profile;
    const model::SyncScope scope{"u1", {}};
    auto cancel = CancelToken::make();
    const CancellingRemote cancelling(remote, cancel, 10);

    const auto report = run_calendar_sync(profile, scope, cancelling, store, kSlotsNow, {.slots = 4, .cancel = cancel});
    ASSERT_FALSE(report.errors.empty());
    EXPECT_EQ(report.errors.front(), kCancelledRun);
    EXPECT_EQ(profile.last_error, kCancelledRun);
    // Neither the time of the last sync nor the listing token moves forward, so the profile
    // doesn't pass for up to date after a partial run.
    EXPECT_EQ(profile.last_sync, "");
    EXPECT_FALSE(profile.sync_token);  // the listing is taken again
    // Only operations already under way went on (at most one per slot).
    EXPECT_LE(cancelling.late(), 4);
    EXPECT_LT(store.live().size(), 60u);
    // Every back-end event made so far is linked: nothing done is lost.
    EXPECT_EQ(profile.map.size(), store.live().size());
    for (const auto& [id, entry] : profile.map) EXPECT_TRUE(store.find(id)) << id;

    // The next run takes up the rest, without making any event twice.
    const auto next = run_calendar_sync(profile, scope, remote, store, kSlotsNow, {.slots = 4});
    EXPECT_TRUE(next.errors.empty());
    EXPECT_EQ(store.live().size(), 60u);
    std::set<std::string> names;
    for (const auto& e : store.live()) names.insert(e.name);
    // Sixty live events could still hide one made twice and one missing; sixty different names
    // rule that out.
    EXPECT_EQ(names.size(), 60u);
    EXPECT_EQ(profile.map.size(), 60u);
}

TEST(CalendarSyncSlots, OneFailingEventFailsAlone) {
    test::ChangeClock clock;
    test::MemoryRemoteCalendar remote{clock};
    test::MemoryKeloStore store{clock, "u1"};
    for (int i = 0; i < 40; ++i) remote.add(slots_remote_event(i));
    store.fail(CalOp::Create, "O Kelo recusou o evento: sem motivo", "Visita nº 17 à obra");
    CalProfile profile;
    const auto report = run_calendar_sync(profile, {"u1", {}}, remote, store, kSlotsNow, {.slots = 8});
    EXPECT_EQ(report.errors, std::vector<std::string>{"O Kelo recusou o evento: sem motivo"});
    EXPECT_EQ(report.pulled, 39u);
    EXPECT_EQ(profile.map.size(), 39u);
    // The failed change is listed again next time.
    EXPECT_FALSE(profile.sync_token);
    // Unlike a cancelled run, one with a failed event counts as finished: the time is stored
    // although the listing token is held back.
    EXPECT_EQ(profile.last_sync, kSlotsNow);
}

// A first sync of generated events in a real CalDAV server (Radicale and
// Xandikos alike, one of each for the suite) into the fake back end.
class CalendarSyncSlotsServers : public ::testing::TestWithParam<std::string> {
protected:
    // The servers and their calendars are shared by the tests of the suite, which is why each
    // test, and each run within a test, fills a calendar under a name of its own.
    static void TearDownTestSuite() { test::stop_shared_dav_servers(); }
    test::DavServer& server() const { return test::shared_dav_server(GetParam()); }
    void SetUp() override {
        // Proxy settings from the developer's environment would otherwise send requests for the
        // local test servers elsewhere.
        for (auto name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(name);
    }

    std::string fill_calendar(const std::string& id, int events) const {
        server().make_calendar(id);
        const std::string path = "/kelo/calendar/dav/" + id + "/events/";
        for (int i = 0; i < events; ++i) {
            const int status = server().request("PUT", path + test::varied_event_file(i), test::varied_vcalendar(i),
                                                "text/calendar; charset=utf-8");
            // 201 means a new resource was created; another success code, such as 204 for an
            // overwrite, would show the calendar was not empty. ADD_FAILURE is used because ASSERT
            // macros need a function returning void, and this one returns the path.
            if (status != 201) ADD_FAILURE() << "PUT of event " << i << ": " << status;
        }
        return path;
    }
    CalDavConnection connection() const {
        return caldav_client_new(server().base_url(), test::DavServer::kUser, test::DavServer::kPassword);
    }

    // The server stops before the store its routes write into goes away: a
    // cancelled run can leave a request being handled.
    struct Backend {
        test::KeloBackendFake fake;
        test::FakeEventStore events{fake, "u1"};
        // The destructor body runs before any member is destroyed. Members then go in reverse
        // order, events before fake, so without the stop the fake could still be serving requests
        // while its event store disappears.
        ~Backend() { fake.stop(); }
    };

    test::ScopedEnv env_;
};
INSTANTIATE_TEST_SUITE_P(, CalendarSyncSlotsServers, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return info.param; });

// Writes to the back end are followed by polling a job, so a short interval keeps a run with
// dozens of writes fast.
const KeloCalendarLimits kQuickJobs{.request_timeout = 10s, .poll_interval = 1ms};

// Remote summary by back-end name, from the back end's documents of a map.
std::map<std::string, std::string> summaries_by_name(const CalProfile& profile, const test::FakeEventStore& events,
                                                     const RemoteChanges& listed) {
    std::map<std::string, std::string> by_href;
    for (const auto& e : listed.events) by_href[e.id] = e.summary;
    std::map<std::string, std::string> out;
    for (const auto& [id, entry] : profile.map) {
        auto doc = events.find(id);
        const std::string name = doc ? doc->value("name", "") : "?";
        // Keeps just the file name, since the two runs use different calendars and their full
        // paths could never match. An id without a slash is kept whole, because npos + 1 wraps to
        // 0.
        const std::string href = entry.google_id.substr(entry.google_id.rfind('/') + 1);
        // The lookup needs the link's id to equal the listed id exactly; a link to an unlisted
        // event yields an empty summary here, not an exception.
        out[name + " <- " + href] = by_href[entry.google_id];
    }
    return out;
}

// Each run has its own calendar, back end and empty profile, so the slot count is the only
// intended difference. Twenty events are pulled and six pushed, which leaves 26 on both sides.
TEST_P(CalendarSyncSlotsServers, AFirstSyncSideBySideLinksAndTagsAsOneAtATime) {
    constexpr int kEvents = 20;
    struct Run {
        std::string calendar;
        std::size_t slots;
        Backend backend;
        CalProfile profile;
        model::CalSyncReport report;
        std::map<std::string, std::string> links;
    };
    Run runs[2];
    runs[0].calendar = "lado-a-lado-1";
    runs[0].slots = 1;
    runs[1].calendar = "lado-a-lado-8";
    runs[1].slots = 8;
    for (Run& run : runs) {
        fill_calendar(run.calendar, kEvents);
        for (int i = 0; i < 6; ++i)
            run.backend.events.add_event("Reunião nº " + std::to_string(i),
                                         {{"start", "2026-05-0" + std::to_string(1 + i) + "T13:00:00Z"},
                                          {"end", "2026-05-0" + std::to_string(1 + i) + "T14:00:00Z"}});
        const CalDavConnection connection = this->connection();
        const CalDavCalendar remote(connection, run.calendar);
        const KeloCalendarApi store(run.backend.fake.base_url(), "tok", "pt-BR", kQuickJobs);
        run.report = run_calendar_sync(run.profile, {"u1", {}}, remote, store, kSlotsNow, {.slots = run.slots});
        // A fresh full listing shows the calendar as the server now holds it. Comparing its change
        // marks with the links proves that each link was updated after the tag was written, not
        // left at the value first listed.
        auto listed = remote.list_changes(std::nullopt);
        ASSERT_TRUE(listed);
        // Every listed event carries the back-end id it is linked to.
        ASSERT_EQ(listed->events.size(), static_cast<std::size_t>(kEvents + 6));
        for (const auto& e : listed->events) {
            ASSERT_TRUE(e.kelo_event_id) << e.id;
            ASSERT_TRUE(run.profile.map.contains(*e.kelo_event_id)) << e.id;
            EXPECT_EQ(run.profile.map.at(*e.kelo_event_id).google_id, e.id);
            EXPECT_EQ(run.profile.map.at(*e.kelo_event_id).google_updated, e.updated) << e.id;
        }
        run.links = summaries_by_name(run.profile, run.backend.events, *listed);
    }
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(runs[1].report.errors.empty()) << runs[1].report.errors.front();
    EXPECT_EQ(runs[1].report.errors, runs[0].report.errors);
    EXPECT_EQ(runs[1].report.pulled, static_cast<std::uint32_t>(kEvents));
    EXPECT_EQ(runs[1].report.pushed, 6u);
    EXPECT_EQ(runs[1].report.pulled, runs[0].report.pulled);
    EXPECT_EQ(runs[1].report.pushed, runs[0].report.pushed);
    EXPECT_EQ(runs[1].links, runs[0].links);
    EXPECT_EQ(runs[1].profile.kelo_mark, runs[0].profile.kelo_mark);
    EXPECT_EQ(runs[1].profile.map.size(), static_cast<std::size_t>(kEvents + 6));
    // Connections are kept for the next request: no more of them than slots.
    std::set<int> connections;
    for (const auto& r : runs[1].backend.fake.requests()) connections.insert(r.connection);
    EXPECT_LE(connections.size(), 8u);
    // Gives the connection limit its weight: more than 60 requests travelled over at most 8
    // connections, so they were reused.
    EXPECT_GT(runs[1].backend.fake.requests().size(), 3u * kEvents);
}

TEST_P(CalendarSyncSlotsServers, CancellingEndsARunWaitingForJobsAtOnce) {
    const std::string calendar = "cancelada";
    fill_calendar(calendar, 12);
    Backend backend;
    backend.events.set_job_script({.polls = 0});  // jobs that never end
    auto cancel = CancelToken::make();
    CalDavConnection connection = this->connection();
    // The same token goes to the calendar connection, the back-end client and the run's options,
    // so waits at each of these levels can be cut short.
    connection.cancel = cancel;
    const CalDavCalendar remote(connection, calendar);
    // Without the token each write would wait 40 polls of 2 s.
    const KeloCalendarApi store(backend.fake.base_url(), "tok", "pt-BR", {.request_timeout = 10s, .poll_interval = 2s},
                                cancel);
    CalProfile profile;
    // The async policy is required: a deferred run would never start, and the readiness check
    // below would never succeed. The future is declared after everything the lambda uses, so if an
    // assertion leaves the test early, its destructor waits for the run before those objects are
    // destroyed.
    auto run = std::async(std::launch::async, [&] {
        return run_calendar_sync(profile, {"u1", {}}, remote, store, kSlotsNow, {.slots = 4, .cancel = cancel});
    });
    // Four creations for four slots mean that every slot is now held by a job that won't finish,
    // although 12 events are waiting.
    ASSERT_TRUE(backend.fake.wait_for_requests("POST", "/events", 4, 20s));
    cancel->cancel();
    ASSERT_TRUE(test::wait_until("the cancelled sync to end", 10s,
                                 [&] { return run.wait_for(0s) == std::future_status::ready; }));
    const auto report = run.get();
    ASSERT_FALSE(report.errors.empty());
    EXPECT_EQ(report.errors.front(), kCancelledRun);
    // Still four: the slots freed by the cancel neither took up another event nor sent a creation
    // again.
    EXPECT_EQ(backend.fake.requests_to("POST", "/events").size(), 4u);
    // No job reported an end, so no creation was confirmed and there is nothing to link.
    EXPECT_TRUE(profile.map.empty());
}

}  // namespace
}  // namespace kelo::calendar
