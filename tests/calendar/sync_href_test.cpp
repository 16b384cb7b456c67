// A CalDAV server may list a resource under another spelling of its href
// than the one it was written under: "@" for "%40", unreserved characters
// percent-encoded, lower-case hex, an absolute URL for a path. Radicale or
// Xandikos behind a relay that respells every href of its answers: the sync
// must take each spelling for the resource it names, so that repeated runs,
// changes on either side and a full listing after a refused token change
// exactly what they should. Behind another relay, the server tells paths
// apart byte for byte: each request must name its resource as the server
// knows it.
#include "calendar/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calendar/caldav_calendar.h"
#include "calendar/ics_writer.h"
#include "calendar/kelo_calendar_api.h"
#include "fakes/dav_relay.h"
#include "fakes/dav_server.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/scoped_env.h"
#include "fakes/varied_calendar.h"

namespace kelo::calendar {
namespace {

using namespace std::chrono_literals;

const std::string kHrefNow = "2026-02-01T00:00:00+00:00";
const KeloCalendarLimits kHrefJobs{.request_timeout = 10s, .poll_interval = 1ms};
constexpr const char* kHrefCalendar = "grafia-livre";
constexpr int kHrefEvents = 3;  // on each side at the start

bool carries_sync_token(const test::FakeRequest& r) {
    const auto at = r.body.find("<d:sync-token>");
    return r.method == "REPORT" && at != std::string::npos && r.body.compare(at + 14, 15, "</d:sync-token>") != 0;
}

class CalendarSyncHrefSpelling : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        for (auto name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(name);
        server_->make_calendar(kHrefCalendar);
        for (int i = 0; i < kHrefEvents; ++i) {
            ASSERT_EQ(server_->request("PUT", events_path() + test::varied_event_file(i), test::varied_vcalendar(i),
                                       "text/calendar; charset=utf-8"),
                      201)
                << "PUT of remote event " << i;
            backend_ids_.push_back(events_.add_event("Vistoria nº " + std::to_string(i),
                                                     {{"start", "2026-06-0" + std::to_string(1 + i) + "T09:00:00Z"},
                                                      {"end", "2026-06-0" + std::to_string(1 + i) + "T10:00:00Z"},
                                                      {"all_day", false}}));
        }
    }

    static std::string events_path() { return std::string("/kelo/calendar/dav/") + kHrefCalendar + "/events/"; }
    // Where the sync created the remote copy of back-end event `id`, spelled
    // as it was written.
    static std::string pushed_path(const std::string& id) { return events_path() + id + "%40kelo-client.ics"; }

    model::CalSyncReport sync(const test::DavRelay& via) {
        const CalDavConnection connection = caldav_client_new(via.base_url(), kUser, kPassword);
        const CalDavCalendar remote(connection, kHrefCalendar);
        return run_calendar_sync(profile_, {"u1", {}}, remote, store_, kHrefNow);
    }
    model::CalSyncReport sync() { return sync(relay_); }

    // The summaries of the calendar as the server itself lists them.
    std::map<std::string, int> remote_summaries() {
        const CalDavConnection connection = caldav_client_new(server_->base_url(), kUser, kPassword);
        auto listed = CalDavCalendar(connection, kHrefCalendar).list_changes(std::nullopt);
        EXPECT_TRUE(listed) << listed.error().text;
        std::map<std::string, int> out;
        if (listed)
            for (const auto& e : listed->events) ++out[e.summary];
        return out;
    }
    std::map<std::string, int> backend_names() {
        auto live = store_.changed_since("");
        EXPECT_TRUE(live) << live.error();
        std::map<std::string, int> out;
        if (live)
            for (const auto& e : *live) ++out[e.name];
        return out;
    }
    // Every event once on each side, under the same names, each linked once.
    void expect_each_once(std::size_t events) {
        const auto remote = remote_summaries(), backend = backend_names();
        std::size_t count = 0;
        for (const auto& [name, n] : remote) {
            EXPECT_EQ(n, 1) << name;
            count += n;
        }
        EXPECT_EQ(count, events);
        EXPECT_EQ(remote, backend);
        EXPECT_EQ(profile_.map.size(), events);
    }
    // Another client renames the pushed copy of back-end event `id` to
    // "Vistoria remarcada" (its stamp a later second than any of the sync's);
    // the status of its PUT.
    int rename_remotely(const std::string& id) const {
        const nlohmann::json renamed = {{"summary", "Vistoria remarcada"},
                                        {"start", {{"dateTime", "2026-06-01T09:00:00Z"}}},
                                        {"end", {{"dateTime", "2026-06-01T10:00:00Z"}}},
                                        {"extendedProperties", {{"private", {{"keloEventId", id}}}}}};
        const SysSeconds later{std::chrono::sys_days{std::chrono::year{2030} / 1 / 1}};
        return server_->request("PUT", pushed_path(id), write_vcalendar(id + "@kelo-client", renamed, later),
                                "text/calendar; charset=utf-8");
    }
    static model::CalSyncReport nothing_done(const model::CalSyncReport& r) {
        return model::CalSyncReport{.synced_event_ids = r.synced_event_ids};
    }

    static constexpr const char* kUser = test::DavServer::kUser;
    static constexpr const char* kPassword = test::DavServer::kPassword;
    test::ScopedEnv env_;
    const std::unique_ptr<test::DavServer> server_ = test::start_dav_server(GetParam());
    std::atomic<bool> refuse_tokens_ = false;
    std::atomic<int> refused_ = 0;
    // Every href of the answers respelled, every second one as an absolute
    // URL; while `refuse_tokens_` is set, a listing since a token is refused.
    test::DavRelay relay_{server_->port(),
                          {.answer = [this](const test::FakeRequest& r) -> std::optional<test::DavReply> {
                               if (!refuse_tokens_ || !carries_sync_token(r)) return std::nullopt;
                               ++refused_;
                               return test::DavReply{403,
                                                     R"(<?xml version="1.0" encoding="utf-8"?>)"
                                                     R"(<d:error xmlns:d="DAV:"><d:valid-sync-token/></d:error>)",
                                                     {{"Content-Type", "application/xml; charset=utf-8"}}};
                           },
                           .rewrite =
                               [this](const test::FakeRequest&, test::DavReply& reply) {
                                   if (reply.status != 207) return;
                                   reply.body = test::respell_hrefs(reply.body, [this](std::string_view href, int n) {
                                       const std::string path = test::respelled_path(href);
                                       return n % 2 == 1 ? relay_.base_url("") + path : path;
                                   });
                               }}};
    // A server that knows each member by the spelling it was written at.
    test::LiteralPaths literal_;
    test::DavRelay literal_relay_{
        server_->port(),
        {.answer = [this](const test::FakeRequest& r) { return literal_.refuse(r); },
         .rewrite = [this](const test::FakeRequest& r, test::DavReply& reply) { literal_.note(r, reply); }}};
    test::KeloBackendFake backend_;
    test::FakeEventStore events_{backend_, "u1"};
    const KeloCalendarApi store_{backend_.base_url(), "tok", "pt-BR", kHrefJobs};
    std::vector<std::string> backend_ids_;
    CalProfile profile_;
};

TEST_P(CalendarSyncHrefSpelling, RepeatedRunsAndChangesActOnTheListedResource) {
    auto first = sync();
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    EXPECT_EQ(first.pushed, static_cast<unsigned>(kHrefEvents));
    EXPECT_EQ(first.pulled, static_cast<unsigned>(kHrefEvents));
    expect_each_once(2 * kHrefEvents);

    // Nothing changed: the pushed events, listed in the other spelling, are
    // the ones the map links.
    for (int run = 0; run < 2; ++run) {
        auto again = sync();
        EXPECT_EQ(again, nothing_done(again)) << "run " << run << ": " << again.pulled << " pulled";
    }
    expect_each_once(2 * kHrefEvents);

    // Another client renames a pushed event (its stamp a later second than
    // any of this run's): the back-end event is renamed.
    const int put = rename_remotely(backend_ids_[0]);
    ASSERT_TRUE(put == 201 || put == 204) << "the rename: " << put;
    auto rename = sync();
    EXPECT_EQ(rename, (model::CalSyncReport{.pulled = 1, .synced_event_ids = rename.synced_event_ids}));
    EXPECT_EQ(events_.find(backend_ids_[0]).value_or(nlohmann::json())["name"], "Vistoria remarcada");
    expect_each_once(2 * kHrefEvents);

    // A back-end rename goes to the event's own remote copy.
    ASSERT_TRUE(
        store_.update_event(backend_ids_[2], "Vistoria da fachada",
                            {{"start", "2026-06-03T09:00:00Z"}, {"end", "2026-06-03T10:00:00Z"}, {"all_day", false}}));
    auto pushed = sync();
    EXPECT_EQ(pushed, (model::CalSyncReport{.pushed = 1, .synced_event_ids = pushed.synced_event_ids}));
    expect_each_once(2 * kHrefEvents);
    EXPECT_EQ(remote_summaries().count("Vistoria da fachada"), 1u);

    // A back-end event moved to the trash takes its own remote copy along.
    ASSERT_TRUE(store_.delete_event(backend_ids_[1]));
    auto trash = sync();
    EXPECT_EQ(trash, (model::CalSyncReport{.deleted = 1, .synced_event_ids = trash.synced_event_ids}));
    EXPECT_EQ(server_->request("GET", pushed_path(backend_ids_[1])), 404);
    EXPECT_EQ(server_->request("GET", pushed_path(backend_ids_[2])), 200);
    EXPECT_FALSE(profile_.map.contains(backend_ids_[1]));
    expect_each_once(2 * kHrefEvents - 1);

    // A remote copy removed by another client takes its back-end event along.
    const int deleted = server_->request("DELETE", pushed_path(backend_ids_[2]));
    ASSERT_TRUE(deleted == 200 || deleted == 204) << "the removal: " << deleted;
    auto removed = sync();
    EXPECT_EQ(removed, (model::CalSyncReport{.deleted = 1, .synced_event_ids = removed.synced_event_ids}));
    EXPECT_EQ(events_.find(backend_ids_[2]).value_or(nlohmann::json())["is_trash"], true);
    EXPECT_EQ(events_.find(backend_ids_[0]).value_or(nlohmann::json())["is_trash"], false);
    expect_each_once(2 * kHrefEvents - 2);

    auto last = sync();
    EXPECT_EQ(last, nothing_done(last));
}

TEST_P(CalendarSyncHrefSpelling, AFullListingAfterARefusedTokenRemovesNothing) {
    auto first = sync();
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    ASSERT_TRUE(profile_.sync_token);
    expect_each_once(2 * kHrefEvents);

    refuse_tokens_ = true;
    for (int run = 0; run < 2; ++run) {
        auto full = sync();
        EXPECT_EQ(full, nothing_done(full)) << "run " << run << ": " << full.deleted << " deleted";
        EXPECT_EQ(refused_, run + 1);
    }
    expect_each_once(2 * kHrefEvents);
}

// A map that an earlier version stored holds the hrefs as it wrote them
// ("%40" in the created ones) or as the server listed them.
TEST_P(CalendarSyncHrefSpelling, AMapStoredWithTheWrittenSpellingKeepsItsLinks) {
    auto first = sync();
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    for (auto& [id, entry] : profile_.map) {
        const std::string id_path = entry.google_id.substr(entry.google_id.find("/kelo/"));
        const std::string file = id_path.substr(id_path.rfind('/') + 1);
        entry.google_id = file.find("kelo") != std::string::npos ? pushed_path(id) : events_path() + file;
    }
    const auto stored = profile_.map;
    for (const auto& [id, entry] : stored) ASSERT_EQ(server_->request("GET", entry.google_id), 200) << entry.google_id;

    auto since_token = sync();
    EXPECT_EQ(since_token, nothing_done(since_token));
    refuse_tokens_ = true;
    auto full = sync();
    EXPECT_EQ(full, nothing_done(full));
    expect_each_once(2 * kHrefEvents);
    // Still linked to the same resources.
    for (const auto& [id, entry] : stored) {
        ASSERT_TRUE(profile_.map.contains(id)) << id;
        EXPECT_EQ(server_->request("GET", profile_.map.at(id).google_id), 200) << profile_.map.at(id).google_id;
    }
}

// The calendar view names a resource as the sync links it.
TEST_P(CalendarSyncHrefSpelling, TheViewNamesEventsAsTheSyncLinksThem) {
    auto first = sync();
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    const CalDavConnection connection = caldav_client_new(relay_.base_url(), kUser, kPassword);
    auto viewed = caldav_events_in_range(connection, kHrefCalendar, "2026-06-01T00:00:00Z", "2026-06-08T00:00:00Z");
    ASSERT_TRUE(viewed) << viewed.error().text;
    std::map<std::string, std::string> ids, linked;  // summary -> id
    for (const auto& e : *viewed) ids[e.summary] = e.id;
    for (int i = 0; i < kHrefEvents; ++i)
        linked["Vistoria nº " + std::to_string(i)] = profile_.map.at(backend_ids_[i]).google_id;
    for (const auto& [name, id] : linked) EXPECT_EQ(ids[name], id) << name;
}

// The copy a listing read is found however the listing and the caller spell
// the event's href: a change of a pushed event, named as it was written,
// starts from the copy, with no GET before its PUT.
TEST_P(CalendarSyncHrefSpelling, AChangeStartsFromTheListedCopy) {
    auto first = sync();
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    const CalDavConnection connection = caldav_client_new(relay_.base_url(), kUser, kPassword);
    const CalDavCalendar remote(connection, kHrefCalendar);
    auto listed = remote.list_changes(std::nullopt);
    ASSERT_TRUE(listed) << listed.error().text;
    std::map<std::string, std::string> listed_ids;  // back-end id -> id of the listing
    for (const auto& event : listed->events)
        if (event.kelo_event_id) listed_ids[*event.kelo_event_id] = event.id;
    for (const auto& id : backend_ids_) {
        const std::size_t before = relay_.requests().size();
        auto changed = remote.update_event(pushed_path(id), {{"summary", "Vistoria adiada"}});
        ASSERT_TRUE(changed) << changed.error().text;
        EXPECT_EQ(changed->id, listed_ids[id]);
        std::vector<std::string> methods;
        const auto requests = relay_.requests();
        for (std::size_t i = before; i < requests.size(); ++i) methods.push_back(requests[i].method);
        EXPECT_EQ(methods, (std::vector<std::string>{"PUT", "GET"})) << id;
    }
}

// A server that compares paths byte for byte lists the pushed events as they
// were written ("%40") and another client's event as that one wrote it ("@"),
// and finds none of them under the other spelling: the changes and the
// trashing of each act on its resource, with the spelling of the listing
// when there is one, and no back-end event is trashed by a 404.
TEST_P(CalendarSyncHrefSpelling, AServerThatComparesPathsByteForByteFindsEachMember) {
    const std::string invited = events_path() + "convite@outro.ics";
    ASSERT_EQ(server_->request("PUT", invited, test::varied_vcalendar(kHrefEvents), "text/calendar; charset=utf-8"),
              201)
        << "PUT of the other client's event";
    literal_.add(invited);
    auto first = sync(literal_relay_);
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    EXPECT_EQ(first.pushed, static_cast<unsigned>(kHrefEvents));
    EXPECT_EQ(first.pulled, static_cast<unsigned>(kHrefEvents + 1));
    EXPECT_EQ(literal_.refused(), std::vector<std::string>{}) << "the first run names each member as listed";
    expect_each_once(2 * kHrefEvents + 1);
    std::string invited_id;  // its back-end event
    for (const auto& [id, entry] : profile_.map)
        if (entry.google_id.ends_with("/convite@outro.ics")) invited_id = id;
    ASSERT_FALSE(invited_id.empty()) << "the other client's event is linked";
    auto again = sync(literal_relay_);
    EXPECT_EQ(again, nothing_done(again));

    // Another client renames a pushed event: pulled.
    const int put = rename_remotely(backend_ids_[0]);
    ASSERT_TRUE(put == 201 || put == 204) << "the rename: " << put;
    auto rename = sync(literal_relay_);
    EXPECT_EQ(rename, (model::CalSyncReport{.pulled = 1, .synced_event_ids = rename.synced_event_ids}));
    EXPECT_EQ(events_.find(backend_ids_[0]).value_or(nlohmann::json())["name"], "Vistoria remarcada");

    // Back-end renames of a pushed event and of the other client's, neither
    // listed by this run: each goes to its own resource.
    const nlohmann::json when = {
        {"start", "2026-06-03T09:00:00Z"}, {"end", "2026-06-03T10:00:00Z"}, {"all_day", false}};
    ASSERT_TRUE(store_.update_event(backend_ids_[2], "Vistoria da fachada", when));
    ASSERT_TRUE(store_.update_event(invited_id, "Convite aceito", when));
    auto pushed = sync(literal_relay_);
    EXPECT_EQ(pushed, (model::CalSyncReport{.pushed = 2, .synced_event_ids = pushed.synced_event_ids}));
    EXPECT_EQ(events_.find(backend_ids_[2]).value_or(nlohmann::json())["is_trash"], false);
    EXPECT_EQ(events_.find(invited_id).value_or(nlohmann::json())["is_trash"], false);
    expect_each_once(2 * kHrefEvents + 1);
    EXPECT_EQ(remote_summaries().count("Vistoria da fachada"), 1u);
    EXPECT_EQ(remote_summaries().count("Convite aceito"), 1u);

    // Both moved to the trash: their resources go.
    ASSERT_TRUE(store_.delete_event(backend_ids_[1]));
    ASSERT_TRUE(store_.delete_event(invited_id));
    auto trash = sync(literal_relay_);
    EXPECT_EQ(trash, (model::CalSyncReport{.deleted = 2, .synced_event_ids = trash.synced_event_ids}));
    EXPECT_EQ(server_->request("GET", pushed_path(backend_ids_[1])), 404);
    EXPECT_EQ(server_->request("GET", invited), 404);
    EXPECT_EQ(server_->request("GET", pushed_path(backend_ids_[2])), 200);
    expect_each_once(2 * kHrefEvents - 1);
    auto last = sync(literal_relay_);
    EXPECT_EQ(last, nothing_done(last));
    // Only the change of the other client's event, which its run did not
    // list, tried it first as this client would write it, then found it as
    // it was written; its removal (listed again after that change) and all
    // else named each member as the server knows it at once.
    EXPECT_EQ(literal_.refused(), std::vector<std::string>{events_path() + "convite%40outro.ics"});
    for (const auto& id : backend_ids_) EXPECT_TRUE(events_.find(id)) << id;
    EXPECT_EQ(events_.find(backend_ids_[0]).value_or(nlohmann::json())["is_trash"], false);
    EXPECT_EQ(events_.find(backend_ids_[2]).value_or(nlohmann::json())["is_trash"], false);
}

INSTANTIATE_TEST_SUITE_P(, CalendarSyncHrefSpelling, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return std::string(info.param); });

// Ids that an earlier version stored: as it wrote a created resource ("%40"),
// or as a server listed one (absolute, relative, in its own spelling).
TEST(CalDavHref, StoredIdsTakeTheFormOfTheListing) {
    const auto connection = caldav_client_new("http://127.0.0.1:5/kelo/", "ana@example.com", "x");
    const CalDavCalendar calendar(connection, "ana@example.com");
    const std::string events = "/kelo/calendar/dav/ana%40example.com/events/";
    struct Case {
        std::string stored, id;
    };
    const Case cases[] = {
        {events + "k1%40kelo-client.ics", "/kelo/calendar/dav/ana@example.com/events/k1@kelo-client.ics"},
        {"http://127.0.0.1:5" + events + "gerado-1.ics", "/kelo/calendar/dav/ana@example.com/events/gerado-1.ics"},
        {"gerado%2d2.ics", "/kelo/calendar/dav/ana@example.com/events/gerado-2.ics"},
        {"/kelo/calendar/dav/ana@example.com/events/k1@kelo-client.ics",
         "/kelo/calendar/dav/ana@example.com/events/k1@kelo-client.ics"},
        // Another server's address is not taken for this one's.
        {"https://outro.example" + events + "k1.ics", "https://outro.example" + events + "k1.ics"},
    };
    for (const auto& c : cases) EXPECT_EQ(calendar.canonical_id(c.stored), c.id) << c.stored;
}

}  // namespace
}  // namespace kelo::calendar
