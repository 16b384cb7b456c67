// Two installations of one user syncing the same calendar: each has its own
// profile (map, mark and token) and meets the other's writes on the calendar
// (Radicale over CalDAV, or the fake of the Google Calendar API) and in the
// fake back end. Every event must end up once on each side, and once
// both have synced, a further sync has nothing to do.
#include "calendar/sync.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calendar/caldav_calendar.h"
#include "calendar/google_events.h"
#include "calendar/kelo_calendar_api.h"
#include "fakes/google_calendar_fake.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/memory_calendar.h"
#include "fakes/radicale_server.h"
#include "fakes/scoped_env.h"
#include "fakes/varied_calendar.h"

namespace kelo::calendar {
namespace {

using namespace std::chrono_literals;
using test::CalOp;

const std::string kDevicesNow = "2026-02-01T00:00:00+00:00";
const KeloCalendarLimits kDevicesJobs{.request_timeout = 10s, .poll_interval = 1ms};
constexpr int kRemoteEvents = 24;
constexpr int kBackendEvents = 12;

// A remote calendar that passes every call on to `inner`; the two below
// change how an event is tagged.
class Forwarding : public RemoteCalendar {
public:
    explicit Forwarding(const RemoteCalendar& inner) : inner_(inner) {}
    std::expected<RemoteChanges, ListChangesError> list_changes(const std::optional<std::string>& t) const override {
        return inner_.list_changes(t);
    }
    std::expected<RemoteEvent, std::string> create_event(const nlohmann::json& e) const override {
        return inner_.create_event(e);
    }
    std::expected<RemoteEvent, RemoteUpdateError> update_event(const std::string& id,
                                                               const nlohmann::json& e) const override {
        return inner_.update_event(id, e);
    }
    std::expected<void, std::string> delete_event(const std::string& id) const override {
        return inner_.delete_event(id);
    }
    std::expected<RemoteEvent, RemoteTagError> tag_event(const std::string& id,
                                                         const std::string& kelo_id) const override {
        return inner_.tag_event(id, kelo_id);
    }

protected:
    const RemoteCalendar& inner_;
};

// A remote calendar that runs `before` once, the first time an event is to
// be tagged: the other device syncing between this run's listing and its
// first tag.
class TagHook final : public Forwarding {
public:
    TagHook(const RemoteCalendar& inner, std::function<void()> before)
        : Forwarding(inner), before_(std::move(before)) {}
    std::expected<RemoteEvent, RemoteTagError> tag_event(const std::string& id,
                                                         const std::string& kelo_id) const override {
        std::call_once(once_, before_);
        return inner_.tag_event(id, kelo_id);
    }

private:
    std::function<void()> before_;
    mutable std::once_flag once_;
};

// A remote calendar whose tag writes find the event tagged meanwhile by
// another installation with `other_id` (set on the event, as that
// installation's write did).
class TaggedMeanwhile final : public Forwarding {
public:
    TaggedMeanwhile(test::MemoryRemoteCalendar& inner, std::string other_id)
        : Forwarding(inner), memory_(inner), other_id_(std::move(other_id)) {}
    std::expected<RemoteEvent, RemoteTagError> tag_event(const std::string& id, const std::string&) const override {
        ++tags;
        memory_.edit(id, [&](RemoteEvent& e) { e.kelo_event_id = other_id_; });
        return std::unexpected(RemoteTagError{"O Google Agenda respondeu 412 Precondition Failed.", *memory_.find(id)});
    }
    mutable int tags = 0;

private:
    test::MemoryRemoteCalendar& memory_;
    std::string other_id_;
};

TEST(CalendarSyncTaggedMeanwhile, TheOtherImportIsLinkedAndTheOwnCopyTrashed) {
    struct Case {
        const char* name;
        bool other_live;          // the other installation's event is still live
        bool own_delete_fails;    // moving this run's copy to the trash fails
        std::uint32_t pulled;     // counted by this run
        std::size_t live_events;  // in the back end afterwards
        bool linked_to_other;     // the map links the remote event to the other's event
        std::vector<std::string> errors;
    };
    const std::string refused = "O Kelo recusou a exclusão.";
    const Case cases[] = {
        {"the other's event is live", true, false, 0, 1, true, {}},
        {"this run's copy cannot be trashed", true, true, 0, 2, true, {refused}},
        {"the other's event is gone: this run's own tag", false, false, 1, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChangeClock clock;
        test::MemoryRemoteCalendar memory(clock);
        test::MemoryKeloStore store(clock, "u1");
        const std::string remote_id = memory.add([] {
            RemoteEvent e;
            e.summary = "Visita à fábrica";
            e.start.date_time = "2026-03-05T10:00:00+00:00";
            e.end.date_time = "2026-03-05T11:00:00+00:00";
            return e;
        }());
        KeloEvent imported;
        imported.name = "Visita à fábrica (do outro aparelho)";
        imported.start = "2026-03-05T10:00:00Z";
        imported.end = "2026-03-05T11:00:00Z";
        imported.created_by = "u1";
        const std::string other = store.add(imported);
        if (!c.other_live) store.trash(other);
        if (c.own_delete_fails) store.fail(CalOp::Remove, refused);
        TaggedMeanwhile remote(memory, other);
        CalProfile profile;
        // The other's event was made after this run read the back end.
        profile.kelo_mark = "2099-01-01T00:00:00+00:00";
        const auto report = run_calendar_sync(profile, {"u1", {}}, remote, store, kDevicesNow);
        EXPECT_EQ(report.errors, c.errors);
        EXPECT_EQ(report.pulled, c.pulled);
        EXPECT_EQ(report.pushed, 0u);
        EXPECT_EQ(store.live().size(), c.live_events);
        ASSERT_EQ(profile.map.size(), 1u);
        const auto& [linked, entry] = *profile.map.begin();
        EXPECT_EQ(linked == other, c.linked_to_other);
        EXPECT_EQ(entry.google_id, remote_id);
        EXPECT_EQ(entry.google_updated, memory.find(remote_id)->updated);
        EXPECT_EQ(memory.find(remote_id)->kelo_event_id, linked);
        EXPECT_EQ(remote.tags, 1);
    }
}

// A back-end store that runs `before` once, before its first create: the
// other installation syncing after this run read both sides and before it
// imported anything.
class CreateHook final : public KeloEventStore {
public:
    CreateHook(const KeloEventStore& inner, std::function<void()> before) : inner_(inner), before_(std::move(before)) {}
    std::expected<std::vector<KeloEvent>, std::string> changed_since(const std::string& mark) const override {
        return inner_.changed_since(mark);
    }
    std::expected<KeloEventsByIds, std::string> events_by_ids(const std::vector<std::string>& ids) const override {
        return inner_.events_by_ids(ids);
    }
    std::expected<KeloEvent, std::string> create_event(const std::string& name,
                                                       const nlohmann::json& event) const override {
        std::call_once(once_, before_);
        return inner_.create_event(name, event);
    }
    std::expected<KeloEvent, std::string> update_event(const std::string& id, const std::string& name,
                                                       const nlohmann::json& event) const override {
        return inner_.update_event(id, name, event);
    }
    std::expected<void, std::string> delete_event(const std::string& id) const override {
        return inner_.delete_event(id);
    }

private:
    const KeloEventStore& inner_;
    std::function<void()> before_;
    mutable std::once_flag once_;
};

// One visit as the remote holds it, and a back-end event at its times.
RemoteEvent remote_visit() {
    RemoteEvent visit;
    visit.summary = "Visita à fábrica";
    visit.start.date_time = "2026-03-05T10:00:00+00:00";
    visit.end.date_time = "2026-03-05T11:00:00+00:00";
    return visit;
}

KeloEvent backend_visit(std::string name) {
    KeloEvent event;
    event.name = std::move(name);
    event.start = "2026-03-05T10:00:00Z";
    event.end = "2026-03-05T11:00:00Z";
    return event;
}

// Two installations import one remote event at once. Installation 1 makes
// its back-end copy but its tag never reaches the remote (the process was
// killed, or the request timed out), and installation 2's tag lands. Later
// runs must leave the event once on each side, linked one to one, and then
// have nothing to do; the user's own event is never taken for a copy.
TEST(CalendarSyncImportRace, TheLosingCopyIsTrashedOnce) {
    struct Case {
        const char* name;
        bool profile_kept;     // installation 1 saved its run (a timeout) or not (killed)
        bool restored;         // installation 1 then starts from its profile of before the repair
        bool users_own_event;  // the user then makes the same event by hand in the back end
        std::size_t backend_events;
        std::size_t remote_events;
    };
    const Case cases[] = {
        {"killed between the create and the tag", false, false, false, 1, 1},
        {"the tag timed out", true, false, false, 1, 1},
        {"the tag timed out, then a restored profile", true, true, false, 1, 1},
        {"killed, and the user's own twin", false, false, true, 2, 2},
    };
    const std::string timed_out = "O servidor da agenda não respondeu a tempo.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChangeClock clock;
        test::MemoryRemoteCalendar memory(clock);
        test::MemoryKeloStore store(clock, "u1");
        const RemoteEvent visit = remote_visit();
        const std::string remote_id = memory.add(visit);
        const model::SyncScope scope{"u1", {}};
        const SyncOptions one{.slots = 1};
        CalProfile first, second, backup;
        model::CalSyncReport report;

        // Installation 1 runs whole after installation 2 read both sides.
        const CreateHook hooked(store, [&] {
            memory.fail(CalOp::Update, timed_out, remote_id);
            CalProfile run = first;
            report = run_calendar_sync(run, scope, memory, store, kDevicesNow, one);
            memory.heal();
            if (c.profile_kept) first = run;
            backup = first;
        });
        const auto report2 = run_calendar_sync(second, scope, memory, hooked, kDevicesNow, one);
        EXPECT_EQ(report.errors, std::vector<std::string>{timed_out});
        EXPECT_EQ(report2.errors, std::vector<std::string>{});
        ASSERT_EQ(store.live().size(), 2u);
        ASSERT_EQ(second.map.size(), 1u);
        const std::string winner = second.map.begin()->first;
        ASSERT_EQ(memory.find(remote_id)->kelo_event_id, winner);

        std::string own;
        if (c.users_own_event) own = store.add(backend_visit(visit.summary));
        run_calendar_sync(first, scope, memory, store, kDevicesNow, one);
        if (c.restored) first = backup;
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const auto last1 = run_calendar_sync(first, scope, memory, store, kDevicesNow, one);
            const auto last2 = run_calendar_sync(second, scope, memory, store, kDevicesNow, one);
            if (round == 3) {
                EXPECT_EQ(last1, run_calendar_sync(first, scope, memory, store, kDevicesNow, one));
                for (const auto* last : {&last1, &last2}) {
                    EXPECT_EQ(last->errors, std::vector<std::string>{});
                    EXPECT_EQ(last->pushed + last->pulled + last->deleted + last->conflicts, 0u);
                }
            }
        }
        EXPECT_EQ(store.live().size(), c.backend_events);
        EXPECT_EQ(memory.live().size(), c.remote_events);
        ASSERT_NE(memory.find(remote_id), nullptr);
        EXPECT_EQ(memory.find(remote_id)->kelo_event_id, winner);
        const KeloEvent* kept = store.find(winner);
        ASSERT_NE(kept, nullptr);
        EXPECT_FALSE(kept->is_trash);
        if (!own.empty()) {
            EXPECT_FALSE(store.find(own)->is_trash) << "the user's own event";
        }
        for (const CalProfile* profile : {&first, &second}) {
            EXPECT_EQ(profile->map, second.map);
            std::map<std::string, int> links;
            for (const auto& [id, entry] : profile->map) ++links[entry.google_id];
            for (const auto& [id, n] : links) EXPECT_EQ(n, 1) << id << " linked more than once";
            EXPECT_EQ(profile->map.size(), c.remote_events);
        }
    }
}

// A tag that failed (and that no other installation wrote) is written by
// the next run, which lists the event again; the link stays as it was.
TEST(CalendarSyncImportRace, AFailedTagIsWrittenLater) {
    test::ChangeClock clock;
    test::MemoryRemoteCalendar memory(clock);
    test::MemoryKeloStore store(clock, "u1");
    const std::string remote_id = memory.add(remote_visit());
    CalProfile profile;
    const model::SyncScope scope{"u1", {}};
    memory.fail(CalOp::Update, "O servidor da agenda não respondeu a tempo.", remote_id);
    const auto failed = run_calendar_sync(profile, scope, memory, store, kDevicesNow);
    EXPECT_EQ(failed.pulled, 1u);
    ASSERT_EQ(profile.map.size(), 1u);
    const std::string kelo_id = profile.map.begin()->first;
    EXPECT_EQ(memory.find(remote_id)->kelo_event_id, std::nullopt);
    memory.heal();
    const auto retry = run_calendar_sync(profile, scope, memory, store, kDevicesNow);
    EXPECT_EQ(retry.errors, std::vector<std::string>{});
    EXPECT_EQ(retry.pushed + retry.pulled + retry.deleted + retry.conflicts, 0u);
    EXPECT_EQ(memory.find(remote_id)->kelo_event_id, kelo_id);
    ASSERT_EQ(profile.map.size(), 1u);
    EXPECT_EQ(profile.map.at(kelo_id).google_id, remote_id);
    EXPECT_EQ(profile.map.at(kelo_id).google_updated, memory.find(remote_id)->updated);
    const auto last = run_calendar_sync(profile, scope, memory, store, kDevicesNow);
    EXPECT_EQ(last.pushed + last.pulled + last.deleted + last.conflicts, 0u);
    EXPECT_EQ(store.live().size(), 1u);
}

// A map that links one remote event from two back-end events (kept from an
// older copy of the profile) while the remote event's tag names one of them:
// the tag's link stays, the other back-end event is the user's own and is
// sent as an event of its own, and the tag is never overwritten.
TEST(CalendarSyncImportRace, AStaleSecondLinkIsDropped) {
    test::ChangeClock clock;
    test::MemoryRemoteCalendar memory(clock);
    test::MemoryKeloStore store(clock, "u1");
    const std::string tag_id = store.add(backend_visit("Visita à fábrica"));
    const std::string stale_id = store.add(backend_visit("Reunião de obra"));
    RemoteEvent visit = remote_visit();
    visit.kelo_event_id = tag_id;
    const std::string remote_id = memory.add(visit);
    CalProfile profile;
    profile.map[stale_id] = {remote_id, store.find(stale_id)->updated, "2026-01-01T00:00:00.000+00:00", false};
    store.edit(stale_id, [](KeloEvent& e) { e.description = "Pauta nova"; });
    const model::SyncScope scope{"u1", {}};
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto report = run_calendar_sync(profile, scope, memory, store, kDevicesNow);
        EXPECT_EQ(report.errors, std::vector<std::string>{});
        if (run == 3) {
            EXPECT_EQ(report.pushed + report.pulled + report.deleted + report.conflicts, 0u);
        }
        EXPECT_EQ(memory.find(remote_id)->kelo_event_id, tag_id);
        EXPECT_EQ(profile.map.at(tag_id).google_id, remote_id);
    }
    ASSERT_EQ(profile.map.size(), 2u);
    const std::string own_remote = profile.map.at(stale_id).google_id;
    EXPECT_NE(own_remote, remote_id);
    ASSERT_NE(memory.find(own_remote), nullptr);
    EXPECT_EQ(memory.find(own_remote)->summary, "Reunião de obra");
    EXPECT_EQ(store.live().size(), 2u);
    EXPECT_EQ(memory.live().size(), 2u);
}

// Where the two installations' calendar is kept: on Radicale, reached over
// CalDAV, or on the fake of the Google Calendar API, reached through it.
enum class DevicesCalendar { CalDav, Google };

class CalendarSyncDevices : public ::testing::TestWithParam<DevicesCalendar> {
protected:
    static void TearDownTestSuite() {
        delete radicale_;
        radicale_ = nullptr;
    }
    void SetUp() override {
        for (auto name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(name);
        if (GetParam() == DevicesCalendar::CalDav && !radicale_) radicale_ = new test::RadicaleServer();
    }

    // A calendar of remote-only events and a back end of back-end-only ones.
    void fill(const std::string& calendar) {
        if (GetParam() == DevicesCalendar::CalDav) {
            radicale_->make_calendar(calendar);
            const std::string path = "/kelo/calendar/dav/" + calendar + "/events/";
            for (int i = 0; i < kRemoteEvents; ++i) {
                const int status = radicale_->request("PUT", path + test::varied_event_file(i),
                                                      test::varied_vcalendar(i), "text/calendar; charset=utf-8");
                ASSERT_EQ(status, 201) << "PUT of event " << i;
            }
        } else {
            google_.add_calendar({{"id", calendar}, {"summary", "Kelo"}, {"accessRole", "owner"}});
            auto april = [](int day) { return "2026-04-" + std::string(day < 10 ? "0" : "") + std::to_string(day); };
            for (int i = 0; i < kRemoteEvents; ++i) {
                nlohmann::json event{{"summary", "Visita à obra nº " + std::to_string(i)}};
                if (i % 3 == 0) {
                    event["start"] = {{"date", april(i + 1)}};
                    event["end"] = {{"date", april(i + 2)}};
                } else {
                    event["start"] = {{"dateTime", april(i + 1) + "T09:00:00Z"}};
                    event["end"] = {{"dateTime", april(i + 1) + "T10:30:00Z"}};
                }
                google_.add_event(calendar, std::move(event));
            }
        }
        // On Google a create is not conditional, so a back-end event that
        // both push at once is created twice: the Google calendar starts
        // with the remote events alone.
        backend_events_ = GetParam() == DevicesCalendar::CalDav ? kBackendEvents : 0;
        for (int i = 0; i < backend_events_; ++i)
            events_.add_event("Reunião de obra nº " + std::to_string(i),
                              {{"start", "2026-05-" + std::to_string(10 + i) + "T13:00:00Z"},
                               {"end", "2026-05-" + std::to_string(10 + i) + "T14:30:00Z"},
                               {"all_day", false}});
    }

    // One installation's way to the calendar, for one sync.
    struct Remote {
        std::optional<CalDavConnection> connection;
        std::optional<CalDavCalendar> caldav;
        std::optional<GoogleCalendarClient> client;
        std::optional<GoogleCalendarApi> google;

        const RemoteCalendar& calendar() const {
            if (caldav) return *caldav;
            return *google;
        }
    };
    void open(Remote& remote, const std::string& calendar) const {
        if (GetParam() == DevicesCalendar::CalDav) {
            remote.connection.emplace(
                caldav_client_new(radicale_->base_url(), test::RadicaleServer::kUser, test::RadicaleServer::kPassword));
            remote.caldav.emplace(*remote.connection, calendar);
        } else {
            remote.client.emplace(google_calendar_api_new(google_.base_url()));
            remote.google.emplace("tok", calendar, *remote.client);
        }
    }

    // Each event once on each side, every remote one tagged with a live
    // back-end event, and the back end's events all linked from the remote.
    void expect_each_once(const std::string& calendar, const char* when) {
        SCOPED_TRACE(when);
        Remote remote;
        open(remote, calendar);
        auto listed = remote.calendar().list_changes(std::nullopt);
        ASSERT_TRUE(listed);
        const KeloCalendarApi store(backend_.base_url(), "tok", "pt-BR", kDevicesJobs);
        auto live = store.changed_since("");
        ASSERT_TRUE(live);
        std::map<std::string, int> remote_names, backend_names;
        std::map<std::string, std::string> backend_name_by_id;
        for (const auto& e : listed->events) ++remote_names[e.summary];
        for (const auto& e : *live) {
            ++backend_names[e.name];
            backend_name_by_id[e.id] = e.name;
        }
        const auto total = static_cast<std::size_t>(kRemoteEvents + backend_events_);
        EXPECT_EQ(listed->events.size(), total);
        EXPECT_EQ(live->size(), total);
        for (const auto& [name, n] : remote_names) EXPECT_EQ(n, 1) << "remote: " << name;
        for (const auto& [name, n] : backend_names) EXPECT_EQ(n, 1) << "back end: " << name;
        for (const auto& e : listed->events) {
            ASSERT_TRUE(e.kelo_event_id) << e.summary;
            EXPECT_EQ(backend_name_by_id[*e.kelo_event_id], e.summary);
        }
    }

    struct Device {
        CalProfile profile;
        model::CalSyncReport report;
    };

    model::CalSyncReport sync(Device& device, const std::string& calendar,
                              const std::function<void()>& before_first_tag = {}) {
        Remote opened;
        open(opened, calendar);
        const TagHook remote(
            opened.calendar(), before_first_tag ? before_first_tag : [] {});
        const KeloCalendarApi store(backend_.base_url(), "tok", "pt-BR", kDevicesJobs);
        device.report = run_calendar_sync(device.profile, {"u1", {}}, remote, store, kDevicesNow, {.slots = 8});
        return device.report;
    }

    static std::string counts(const model::CalSyncReport& r) {
        std::string out = "pushed " + std::to_string(r.pushed) + " pulled " + std::to_string(r.pulled) + " deleted " +
                          std::to_string(r.deleted) + " conflicts " + std::to_string(r.conflicts);
        for (const auto& e : r.errors) out += "; " + e;
        return out;
    }

    // Three rounds in turn: each event stays once, and the last round of
    // each device has nothing to do.
    void rounds_in_turn(Device devices[2], const std::string& calendar) {
        for (int round = 1; round <= 3; ++round) {
            for (int d = 0; d < 2; ++d) {
                sync(devices[d], calendar);
                expect_each_once(calendar, ("round " + std::to_string(round)).c_str());
            }
        }
        for (int d = 0; d < 2; ++d)
            EXPECT_EQ(counts(devices[d].report), counts({})) << "device " << d + 1 << " in the last round";
    }

    test::ScopedEnv env_;
    test::KeloBackendFake backend_;
    test::FakeEventStore events_{backend_, "u1"};
    test::GoogleCalendarFake google_{"tok"};
    int backend_events_ = 0;                 // made by fill()
    static test::RadicaleServer* radicale_;  // started by the first CalDAV case
};
test::RadicaleServer* CalendarSyncDevices::radicale_ = nullptr;
INSTANTIATE_TEST_SUITE_P(, CalendarSyncDevices, ::testing::Values(DevicesCalendar::CalDav, DevicesCalendar::Google),
                         [](const auto& info) { return info.param == DevicesCalendar::CalDav ? "caldav" : "google"; });

TEST_P(CalendarSyncDevices, TheOtherDeviceTagsFirst) {
    // Device 2 runs a whole sync after device 1 listed the calendar and
    // before its first tag: device 1's imports all meet device 2's tags.
    const std::string calendar = "dois-aparelhos-em-sequencia";
    fill(calendar);
    Device devices[2];
    sync(devices[0], calendar, [&] { sync(devices[1], calendar); });
    EXPECT_TRUE(devices[0].report.errors.empty()) << counts(devices[0].report);
    EXPECT_TRUE(devices[1].report.errors.empty()) << counts(devices[1].report);
    // Each remote event imported once, by one device or the other.
    EXPECT_EQ(devices[0].report.pulled + devices[1].report.pulled, std::uint32_t{kRemoteEvents});
    expect_each_once(calendar, "after the first syncs");
    // Both link each remote event to the same back-end event.
    EXPECT_EQ(devices[0].profile.map, devices[1].profile.map);
    rounds_in_turn(devices, calendar);
}

TEST_P(CalendarSyncDevices, BothSyncAtOnce) {
    const std::string calendar = "dois-aparelhos-juntos";
    fill(calendar);
    Device devices[2];
    auto second = std::async(std::launch::async, [&] { sync(devices[1], calendar); });
    sync(devices[0], calendar);
    second.get();
    for (const Device& d : devices) EXPECT_TRUE(d.report.errors.empty()) << counts(d.report);
    expect_each_once(calendar, "after the first syncs");
    rounds_in_turn(devices, calendar);
}

}  // namespace
}  // namespace kelo::calendar
