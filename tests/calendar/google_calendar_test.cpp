// The Google Calendar API source against a loopback fake of the API: the
// request and its outcomes, paged listings, the sync listing, writes, the
// calendar list, and the calendar view's items.
#include "calendar/event_times.h"
#include "calendar/google_calendar_client.h"
#include "calendar/google_events.h"
#include "calendar/source_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/free_port.h"
#include "fakes/google_calendar_fake.h"

namespace kelo::calendar {
namespace {

using nlohmann::json;
using test::FakeRequest;
using test::FakeResponder;
using test::GoogleCalendarFake;

const std::string kUnauthorized = "A autorização do Google Agenda expirou ou foi revogada. Conecte de novo.";
const std::string kNotFound = "A agenda não foi encontrada no Google.";
const std::string kForbidden =
    "O Google recusou o acesso à agenda. Confira se a Calendar API está ativa e se você marcou as permissões ao "
    "conectar.";
const std::string kGoogleGone =
    "A agenda do Kelo não está mais no seu Google. Desconecte e conecte de novo para recriá-la.";
const std::string kTooMany = "A agenda do Kelo no Google tem eventos demais para sincronizar.";
const std::string kGoogleBadId = "O identificador da agenda ou do evento do Google é inválido; nada foi enviado.";
const std::string kCal = "kelo#1@group.calendar.google.com";
const std::string kCalPath = "/calendar/v3/calendars/kelo%231%40group.calendar.google.com/events";

struct Google {
    GoogleCalendarFake fake{"tok"};
    GoogleCalendarClient client = google_calendar_api_new(fake.base_url() + "//");
    GoogleCalendarApi api{"tok", kCal, client};

    // Every request is answered with this status, body and headers.
    void answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        fake.set_override([=](const FakeRequest&, FakeResponder& res) {
            res.send(status, body, headers);
            return true;
        });
    }
    std::vector<std::string> queries() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests()) out.push_back(r.query);
        return out;
    }
};

json timed(std::string start, std::string end, json more = json::object()) {
    more["start"] = {{"dateTime", start}};
    more["end"] = {{"dateTime", end}};
    return more;
}

TEST(GoogleCalendarRequest, StatusesMapToValuesAndErrors) {
    using K = CalSourceError::Kind;
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::expected<json, CalSourceError> result;
    };
    auto other = [](std::string t) { return std::unexpected(CalSourceError::other_error(std::move(t))); };
    auto kind = [](K k) { return std::unexpected(CalSourceError{k, {}}); };
    const std::string message = R"({"error":{"code":500,"message":"Backend Error"}})";
    const Case cases[] = {
        {"object", 200, R"( {"id":"a"} )", {}, json{{"id", "a"}}},
        {"plain text", 200, "ok", {}, json()},
        {"no content", 204, "", {}, json()},
        {"latin-1 body",
         200,
         "{\"s\":\"a\xe7\xe3o\"}",
         {{"Content-Type", "application/json; charset=ISO-8859-1"}},
         json{{"s", "ação"}}},
        {"401 whatever the body", 401, message, {}, kind(K::Unauthorized)},
        {"404", 404, "", {}, kind(K::NotFound)},
        {"410", 410, message, {}, kind(K::SyncReset)},
        {"403 with its own message", 403, R"({"error":{"message":"Rate Limit Exceeded"}})", {}, other(kForbidden)},
        {"500 with a message",
         500,
         message,
         {},
         other("O Google Agenda respondeu 500 Internal Server Error: Backend Error.")},
        {"429",
         429,
         R"({"error":{"message":"Quota"}})",
         {},
         other("O Google Agenda respondeu 429 Too Many Requests: Quota.")},
        {"no standard phrase", 599, "", {}, other("O Google Agenda respondeu 599 <unknown status code>.")},
        {"400 not JSON", 400, "<html>", {}, other("O Google Agenda respondeu 400 Bad Request.")},
        {"message a number",
         500,
         R"({"error":{"message":7}})",
         {},
         other("O Google Agenda respondeu 500 Internal Server Error.")},
        {"message empty", 502, R"({"error":{"message":""}})", {}, other("O Google Agenda respondeu 502 Bad Gateway.")},
        {"redirect not followed", 302, "", {{"Location", "/elsewhere"}}, other("O Google Agenda respondeu 302 Found.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Google g;
        g.answer(c.status, c.body, c.headers);
        EXPECT_EQ(google_calendar_request(g.client, "tok", "GET", "/x", {}), c.result);
        EXPECT_EQ(g.fake.requests().size(), 1u);
    }
}

TEST(GoogleCalendarRequest, SendsTheRequestAsGiven) {
    Google g;
    g.answer(200, R"({"ok":true})");
    json body{{"summary", "Reunião"}, {"n", 1}};
    auto r = google_calendar_request(g.client, "tok", "PATCH", "/a%40b/events", {{"q", "a b&c"}, {"z", "1"}}, &body);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, json({{"ok", true}}));
    auto req = g.fake.requests().at(0);
    EXPECT_EQ(g.client.base_url, g.fake.base_url());
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.target, "/calendar/v3/a%40b/events?q=a+b%26c&z=1");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.body, R"({"n":1,"summary":"Reunião"})");

    auto get = google_calendar_request(g.client, "tok", "GET", "/plain", {});
    ASSERT_TRUE(get);
    req = g.fake.requests().at(1);
    EXPECT_EQ(req.target, "/calendar/v3/plain");
    EXPECT_FALSE(req.has_header("Content-Type"));
}

TEST(GoogleCalendarRequest, RefusalsAndUnreachableServer) {
    EXPECT_EQ(google_calendar_api_new("a//").base_url, "a");
    EXPECT_EQ(google_calendar_api_new("https://x/calendar/v3").base_url, "https://x/calendar/v3");
    Google g;
    auto refused = [&](const GoogleCalendarClient& client, std::string token) {
        auto r = google_calendar_request(client, token, "GET", "/x", {});
        return r ? std::string() : r.error().text;
    };
    EXPECT_EQ(refused(g.client, "tok\r\nX-Evil: 1"),
              "O token de acesso do Google Agenda tem caracteres inválidos; nada foi enviado.");
    EXPECT_EQ(refused(google_calendar_api_new("http://example.com/calendar/v3"), "tok"),
              "O endereço do Google Agenda não usa https; o token de acesso não foi enviado.");
    EXPECT_TRUE(g.fake.requests().empty());

    // No server, and a success whose body breaks off: neither is a success.
    auto down = google_calendar_api_new("http://127.0.0.1:" + std::to_string(test::free_port()));
    g.fake.set_override([](const FakeRequest&, FakeResponder& res) {
        res.send_raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"items\":[");
        return true;
    });
    for (const std::string& text : {refused(down, "tok"), refused(g.client, "tok")})
        EXPECT_TRUE(text.starts_with("Não consegui falar com o Google Agenda (") && text.ends_with(").")) << text;
}

TEST(GoogleCalendarListing, PagesLimitAndFailures) {
    Google g;
    g.fake.set_page_size(1);
    for (int i = 10; i < 31; ++i)
        g.fake.add_event(kCal, timed("2024-05-01T10:" + std::to_string(i) + ":00Z", "2024-05-01T11:00:00Z"));
    // A range listing is cut after 20 pages without an error.
    auto range = list_google_events_in_range(g.client, "tok", kCal, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->size(), 20u);
    auto queries = g.queries();
    ASSERT_EQ(queries.size(), 20u);
    EXPECT_EQ(g.fake.requests()[0].path, kCalPath);
    EXPECT_EQ(queries[0],
              "singleEvents=true&orderBy=startTime&maxResults=250&timeMin=2024-05-01T00%3A00%3A00Z&"
              "timeMax=2024-05-02T00%3A00%3A00Z");
    EXPECT_EQ(queries[1], queries[0] + "&pageToken=p1");

    // The sync listing fails instead, after exactly 20 requests.
    Google s;
    s.fake.set_page_size(1);
    for (int i = 0; i < 21; ++i) s.fake.add_event(kCal, timed("2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z"));
    EXPECT_EQ(s.api.list_changes(std::nullopt),
              std::unexpected(ListChangesError{ListChangesError::Kind::Failed, kTooMany}));
    EXPECT_EQ(s.fake.requests().size(), 20u);

    // Page 1 has no items, page 2 some, page 3 fails: only the error.
    Google f;
    f.fake.set_override([](const FakeRequest& req, FakeResponder& res) {
        if (req.query.ends_with("pageToken=b"))
            res.send(500, R"({"error":{"message":"Backend Error"}})");
        else if (req.query.ends_with("pageToken=a"))
            res.send(200, R"({"items":[{"id":"x"}],"nextPageToken":"b"})");
        else
            res.send(200, R"({"nextPageToken":"a"})");
        return true;
    });
    auto failed = google_paged_get(f.client, "tok", "/p", {{"k", "v"}});
    EXPECT_EQ(failed, std::unexpected(CalSourceError::other_error(
                          "O Google Agenda respondeu 500 Internal Server Error: Backend Error.")));
    EXPECT_EQ(f.queries(), (std::vector<std::string>{"k=v", "k=v&pageToken=a", "k=v&pageToken=b"}));
}

TEST(GoogleCalendarSync, TokenFlowWritesAndReset) {
    Google g;
    g.fake.set_page_size(1);
    g.fake.add_event(kCal, timed("2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z",
                                 {{"summary", "A"}, {"extendedProperties", {{"private", {{"keloEventId", "k1"}}}}}}));
    g.fake.add_event(kCal, {{"summary", "B"}, {"start", {{"date", "2024-05-02"}}}, {"end", {{"date", "2024-05-03"}}}});
    std::string removed = g.fake.add_event(kCal, timed("2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z"));
    ASSERT_TRUE(g.api.delete_event(removed));

    // The first listing leaves removed events out.
    auto first = g.api.list_changes(std::nullopt);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_EQ(first->events.size(), 2u);
    EXPECT_EQ(first->events[0].summary, "A");
    EXPECT_EQ(first->events[0].kelo_event_id, "k1");
    EXPECT_EQ(first->events[1].start.date, "2024-05-02");
    ASSERT_TRUE(first->next_sync_token);
    auto queries = g.queries();
    ASSERT_EQ(queries.size(), 3u);  // the delete, then two pages
    EXPECT_EQ(g.fake.requests()[1].path, kCalPath);
    EXPECT_EQ(queries[1], "maxResults=250&showDeleted=false");
    EXPECT_EQ(queries[2], "maxResults=250&showDeleted=false&pageToken=p1");

    json resource = timed(
        "2024-05-03T13:00:00+00:00", "2024-05-03T14:00:00+00:00",
        {{"summary", "Novo"}, {"description", ""}, {"extendedProperties", {{"private", {{"keloEventId", "k2"}}}}}});
    auto created = g.api.create_event(resource);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->kelo_event_id, "k2");
    EXPECT_FALSE(created->id.empty());
    EXPECT_FALSE(created->updated.empty());
    auto updated = g.api.update_event(created->id, {{"summary", "Mudou"}});
    ASSERT_TRUE(updated) << updated.error().text;
    EXPECT_EQ(updated->summary, "Mudou");
    EXPECT_EQ(updated->start.date_time, "2024-05-03T13:00:00+00:00");
    EXPECT_EQ(g.fake.requests().back().method, "PATCH");
    EXPECT_EQ(g.fake.requests().back().path, kCalPath + "/" + created->id);

    // Incremental: the changed event and the removed one, never showDeleted.
    std::string first_id = first->events[0].id;
    ASSERT_TRUE(g.api.delete_event(first_id));
    std::size_t before = g.fake.requests().size();
    auto next = g.api.list_changes(first->next_sync_token);
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(g.queries().at(before), "maxResults=250&syncToken=" + *first->next_sync_token);
    EXPECT_EQ(g.queries().back(), g.queries().at(before) + "&pageToken=p1");
    ASSERT_EQ(next->events.size(), 2u);
    RemoteEvent gone;
    gone.id = first_id;
    gone.status = "cancelled";
    EXPECT_EQ(next->events[0], gone);
    EXPECT_EQ(next->events[1].summary, "Mudou");

    g.fake.expire_sync_tokens();
    EXPECT_EQ(g.api.list_changes(next->next_sync_token),
              std::unexpected(ListChangesError{ListChangesError::Kind::Reset, {}}));
}

TEST(GoogleCalendarSync, OutcomesOfEachOperation) {
    using LE = ListChangesError;
    Google g;
    g.fake.add_event(kCal, {{"id", "e1"}});
    GoogleCalendarApi wrong_token{"old", kCal, g.client};
    GoogleCalendarApi missing{"tok", "nada", g.client};
    GoogleCalendarApi bad_calendar{"tok", "..", g.client};

    EXPECT_EQ(wrong_token.list_changes(std::nullopt), std::unexpected(LE{LE::Kind::Failed, kUnauthorized}));
    EXPECT_EQ(missing.list_changes("s1"), std::unexpected(LE{LE::Kind::Failed, kGoogleGone}));
    EXPECT_EQ(wrong_token.create_event(json::object()), std::unexpected(kUnauthorized));
    EXPECT_EQ(g.api.update_event("nope", json::object()), std::unexpected(RemoteUpdateError{kNotFound, true}));
    EXPECT_EQ(wrong_token.delete_event("e1"), std::unexpected(kUnauthorized));
    EXPECT_TRUE(g.api.delete_event("nope"));  // 404
    EXPECT_TRUE(g.api.delete_event("e1"));
    EXPECT_TRUE(g.api.delete_event("e1"));  // 410
    std::size_t sent = g.fake.requests().size();
    for (std::string id : {"", ".", ".."}) {
        EXPECT_EQ(g.api.delete_event(id), std::unexpected(kGoogleBadId));
        EXPECT_EQ(g.api.update_event(id, json::object()), std::unexpected(RemoteUpdateError{kGoogleBadId}));
    }
    EXPECT_EQ(bad_calendar.list_changes(std::nullopt), std::unexpected(LE{LE::Kind::Failed, kGoogleBadId}));
    EXPECT_EQ(g.fake.requests().size(), sent);

    struct Case {
        std::string name;
        std::string body;
        std::expected<std::optional<std::string>, LE> token;
    };
    const Case pages[] = {
        {"no nextSyncToken", R"({"items":[]})", std::nullopt},
        {"empty nextSyncToken", R"({"items":[],"nextSyncToken":""})", std::optional<std::string>("")},
        {"not an object", "<html>",
         std::unexpected(LE{LE::Kind::Failed, "O Google Agenda respondeu um JSON inválido."})},
    };
    for (const auto& c : pages) {
        SCOPED_TRACE(c.name);
        g.answer(200, c.body);
        auto r = g.api.list_changes(std::nullopt);
        std::expected<std::optional<std::string>, LE> token = std::unexpected(LE{});
        if (r)
            token = r->next_sync_token;
        else
            token = std::unexpected(r.error());
        EXPECT_EQ(token, c.token);
    }
    g.answer(403, "");
    EXPECT_EQ(g.api.delete_event("e1"), std::unexpected(kForbidden));
    EXPECT_EQ(g.api.update_event("e1", json::object()), std::unexpected(RemoteUpdateError{kForbidden}));
    g.answer(410, "");  // an event deleted long ago
    EXPECT_EQ(g.api.update_event("e1", json::object()),
              std::unexpected(RemoteUpdateError{"O Google pediu para recomeçar a sincronização.", true}));
    // A create answered 200 without a readable event is no created event.
    for (const std::string body : {"not json", "", "{}", R"({"id":""})", R"({"id":7,"summary":"x"})"}) {
        g.answer(200, body);
        EXPECT_EQ(g.api.create_event(json::object()), std::unexpected(std::string(kCreatedWithoutId))) << body;
    }
}

TEST(GoogleCalendarTag, WritesOverTheListedVersionOnly) {
    const std::string refused = "O Google Agenda respondeu 412 Precondition Failed: Precondition Failed.";
    struct Case {
        std::string name;
        // What another installation does between this one's listing and its tag.
        std::function<void(const GoogleCalendarApi& other, const std::string& id)> meanwhile;
        std::string error;                     // the tag's failure; empty: tagged
        std::optional<std::string> tagged_by;  // the failure's event is tagged so
        std::optional<std::string> tag_after;  // as stored afterwards
        std::string summary_after;
        std::vector<std::string> methods;  // of this installation's requests
    };
    const Case cases[] = {
        {"nothing meanwhile", {}, "", std::nullopt, "k1", "Reunião", {"PATCH"}},
        {"the title changed",
         [](const GoogleCalendarApi& other, const std::string& id) {
             ASSERT_TRUE(other.update_event(id, {{"summary", "Reunião (mudou)"}}));
         },
         "",
         std::nullopt,
         "k1",
         "Reunião (mudou)",
         {"PATCH", "GET", "PATCH"}},
        {"tagged by the other",
         [](const GoogleCalendarApi& other, const std::string& id) { ASSERT_TRUE(other.tag_event(id, "k-outro")); },
         refused,
         "k-outro",
         "k-outro",
         "Reunião",
         {"PATCH", "GET"}},
        {"tagged by the other with the same id",
         [](const GoogleCalendarApi& other, const std::string& id) { ASSERT_TRUE(other.tag_event(id, "k1")); },
         "",
         std::nullopt,
         "k1",
         "Reunião",
         {"PATCH", "GET"}},
        {"deleted by the other",
         [](const GoogleCalendarApi& other, const std::string& id) { ASSERT_TRUE(other.delete_event(id)); },
         kNotFound,
         std::nullopt,
         std::nullopt,
         "Reunião",
         {"PATCH", "GET", "PATCH"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Google g;
        const std::string id =
            g.fake.add_event(kCal, timed("2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z", {{"summary", "Reunião"}}));
        ASSERT_TRUE(g.api.list_changes(std::nullopt));
        const std::string listed_etag = g.fake.event(kCal, id)["etag"];
        const GoogleCalendarApi other{"tok", kCal, g.client};
        if (c.meanwhile) c.meanwhile(other, id);
        const std::string current_etag = g.fake.event(kCal, id)["etag"];
        const std::size_t before = g.fake.requests().size();

        auto tagged = g.api.tag_event(id, "k1");
        if (c.error.empty()) {
            ASSERT_TRUE(tagged) << tagged.error().text;
            EXPECT_EQ(tagged->kelo_event_id, "k1");
        } else {
            ASSERT_FALSE(tagged);
            EXPECT_EQ(tagged.error().text, c.error);
            EXPECT_EQ(tagged.error().tagged_by_other.has_value(), c.tagged_by.has_value());
            if (c.tagged_by && tagged.error().tagged_by_other) {
                EXPECT_EQ(tagged.error().tagged_by_other->kelo_event_id, c.tagged_by);
            }
        }
        const json stored = g.fake.event(kCal, id);
        const json* tag = stored.contains("extendedProperties") ? &stored["extendedProperties"]["private"] : nullptr;
        EXPECT_EQ(tag ? std::optional<std::string>(tag->value("keloEventId", "")) : std::nullopt, c.tag_after);
        EXPECT_EQ(stored.value("summary", ""), c.summary_after);

        const auto requests = g.fake.requests();
        std::vector<std::string> methods;
        for (std::size_t i = before; i < requests.size(); ++i) methods.push_back(requests[i].method);
        ASSERT_EQ(methods, c.methods);
        // Each write names the version it was made over: the listed one,
        // then the one read anew.
        EXPECT_EQ(requests[before].header("If-Match"), listed_etag);
        if (methods.size() == 3) {
            EXPECT_EQ(requests.back().header("If-Match"), current_etag);
        }
    }

    // Refused again over the version read anew: the tag fails, unwritten.
    Google g;
    const std::string id = g.fake.add_event(kCal, timed("2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z"));
    ASSERT_TRUE(g.api.list_changes(std::nullopt));
    g.fake.set_override([](const FakeRequest& req, FakeResponder& res) {
        if (req.method != "PATCH") return false;
        res.send(412, test::google_error_body(412, "conditionNotMet", "Precondition Failed"));
        return true;
    });
    EXPECT_EQ(g.api.tag_event(id, "k1"), std::unexpected(RemoteTagError{refused, std::nullopt}));
    EXPECT_EQ(g.fake.requests().size(), 4u);  // the listing, PATCH, GET, PATCH
    EXPECT_FALSE(g.fake.event(kCal, id).contains("extendedProperties"));
}

TEST(GoogleEvents, ReadingEventObjects) {
    struct Case {
        std::string name;
        json value;
        RemoteEvent event;
    };
    RemoteEvent full;
    full.id = "e1";
    full.status = "confirmed";
    full.summary = "Almoço";
    full.description = "d";
    full.updated = "2024-05-01T10:00:00.000Z";
    full.location = "Sala";
    full.html_link = "https://link";
    full.start = {"2024-05-01", std::nullopt};
    full.end = {std::nullopt, ""};
    full.kelo_event_id = "k";
    full.recurring = true;
    RemoteEvent cancelled;
    cancelled.status = "cancelled";
    RemoteEvent no_kelo;
    no_kelo.id = "e";
    const Case cases[] = {
        {"every member",
         {{"id", "e1"},
          {"status", "confirmed"},
          {"summary", "Almoço"},
          {"description", "d"},
          {"updated", "2024-05-01T10:00:00.000Z"},
          {"location", "Sala"},
          {"htmlLink", "https://link"},
          {"start", {{"date", "2024-05-01"}, {"dateTime", 5}}},
          {"end", {{"dateTime", ""}}},
          {"extendedProperties", {{"private", {{"keloEventId", "k"}}}}},
          {"recurrence", {"RRULE:FREQ=WEEKLY"}},
          {"other", 1}},
         full},
        {"cancelled only", {{"status", "cancelled"}}, cancelled},
        {"empty keloEventId", {{"id", "e"}, {"extendedProperties", {{"private", {{"keloEventId", ""}}}}}}, no_kelo},
        {"numeric keloEventId, start not an object",
         {{"id", "e"}, {"start", "2024"}, {"extendedProperties", {{"private", {{"keloEventId", 3}}}}}},
         no_kelo},
        {"wrong types", {{"id", 1}, {"summary", json::array()}, {"recurrence", "RRULE:FREQ=DAILY"}}, RemoteEvent{}},
        {"empty recurrence", {{"id", "e"}, {"recurrence", json::array()}}, no_kelo},
        {"not an object", json::array({1}), RemoteEvent{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_google_event(c.value), c.event);
    }
}

TEST(EventTimes, RemoteEventTimes) {
    struct Case {
        std::string name;
        EventTime start, end;
        KeloEventTimes times;
    };
    auto day = [](std::string d) { return EventTime{std::move(d), std::nullopt}; };
    auto at = [](std::string t) { return EventTime{std::nullopt, std::move(t)}; };
    const Case cases[] = {
        {"one day", day("2024-05-01"), day("2024-05-02"), {"2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z", true}},
        {"three days", day("2024-05-01"), day("2024-05-04"), {"2024-05-01T00:00:00Z", "2024-05-03T00:00:00Z", true}},
        {"end before start",
         day("2024-05-05"),
         day("2024-05-01"),
         {"2024-05-05T00:00:00Z", "2024-05-05T00:00:00Z", true}},
        {"no end, longer day text", day("2024-05-01xyz"), {}, {"2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z", true}},
        {"offset",
         at(" 2024-05-01T10:00:00.5-03:00 "),
         at("2024-05-01T14:00:00Z"),
         {"2024-05-01T13:00:00Z", "2024-05-01T14:00:00Z", false}},
        {"local forms; end before start kept",
         at("2024-05-01T10:00"),
         at("2024-05-01T09:30:15"),
         {"2024-05-01T10:00:00Z", "2024-05-01T09:30:15Z", false}},
        {"fraction without offset is the day; no end",
         at("2024-05-01T10:00:00.000"),
         {},
         {"2024-05-01T00:00:00Z", "2024-05-01T01:00:00Z", false}},
        {"unreadable date falls to the instant",
         EventTime{"2024-5-1", "2024-05-01T08:00:00Z"},
         at("01/05/2024"),
         {"2024-05-01T08:00:00Z", "2024-05-01T09:00:00Z", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteEvent e;
        e.start = c.start;
        e.end = c.end;
        EXPECT_EQ(remote_event_times(e), c.times);
    }
    // Nothing readable: now, and an hour later.
    auto before = write_utc(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    auto t = remote_event_times(RemoteEvent{});
    auto after = write_utc(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    EXPECT_TRUE(t.start >= before && t.start <= after) << t.start;
    EXPECT_EQ(t.end, write_utc(parse_event_time(t.start)->seconds + std::chrono::hours{1}));
    EXPECT_EQ(parse_event_time("   "), std::nullopt);
}

TEST(GoogleEvents, RangeListingAndViewItems) {
    Google g;
    g.fake.set_page_size(2);
    g.fake.add_event(kCal,
                     timed("2024-05-01T12:00:00Z", "2024-05-01T13:00:00Z", {{"summary", " x "}, {"location", "L"}}));
    g.fake.add_event(kCal,
                     {{"summary", "   "}, {"start", {{"date", "2024-05-01"}}}, {"end", {{"date", "2024-05-02"}}}});
    g.fake.add_event(kCal, timed("2024-04-01T12:00:00Z", "2024-04-01T13:00:00Z"));  // outside the range
    std::string removed = g.fake.add_event(kCal, timed("2024-05-01T09:00:00Z", "2024-05-01T10:00:00Z"));
    ASSERT_TRUE(g.api.delete_event(removed));

    auto items = list_google_events_in_range(g.client, "tok", kCal, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    const auto& all_day = (*items)[0];
    EXPECT_EQ(all_day, (model::CalendarEventItem{kCal, all_day.id, "(sem título)", "2024-05-01", "2024-05-01", true, "",
                                                 all_day.html_link}));
    EXPECT_EQ((*items)[1].title, " x ");
    EXPECT_EQ((*items)[1].start, "2024-05-01T12:00:00Z");
    EXPECT_EQ((*items)[1].location, "L");

    RemoteEvent no_link;
    no_link.id = "e";
    no_link.start.date = "2024-05-01";
    EXPECT_EQ(calendar_event_item("c", no_link).html_link, "https://calendar.google.com/calendar/r/day/2024/05/01");
    no_link.start = {std::nullopt, "2024-05-01T23:30:00-03:00"};
    EXPECT_EQ(calendar_event_item("c", no_link).html_link, "https://calendar.google.com/calendar/r/day/2024/05/02");
    EXPECT_EQ(google_events_to_items({json{{"id", "e"}, {"status", "cancelled"}}, json{{"summary", "no id"}}}, "c"),
              std::vector<model::CalendarEventItem>{});

    EXPECT_EQ(list_google_events_in_range(g.client, "tok", "nada", "a", "b"),
              std::vector<model::CalendarEventItem>{});  // 404
    EXPECT_EQ(list_google_events_in_range(g.client, "old", kCal, "a", "b"),
              std::unexpected(CalSourceError{CalSourceError::Kind::Unauthorized, {}}));
}

TEST(GoogleCalendarList, ReadsEntriesAcrossPages) {
    Google g;
    g.fake.set_page_size(2);
    g.fake.add_calendar({{"id", "a@x"},
                         {"summary", "Trabalho"},
                         {"summaryOverride", ""},
                         {"backgroundColor", "#9fe1e7"},
                         {"accessRole", "owner"}});
    g.fake.add_calendar({{"id", "gone"}, {"summary", "G"}, {"deleted", true}});
    g.fake.add_calendar({{"id", "b"}, {"summary", "B"}, {"summaryOverride", "Meu"}, {"deleted", false}});
    g.fake.add_calendar({{"id", "c"}, {"summary", 3}, {"deleted", "true"}, {"accessRole", "reader"}});
    auto list = list_google_calendars(g.client, "tok");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<CalendarListEntry>{{"a@x", "Trabalho", "#9fe1e7", false, false, false, "owner"},
                                                     {"b", "Meu", "", false, false, false, ""},
                                                     {"c", "", "", false, false, false, "reader"}}));
    auto requests = g.fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/calendar/v3/users/me/calendarList?maxResults=250");
    EXPECT_EQ(read_calendar_list_entry(json::array()), CalendarListEntry{});
    EXPECT_EQ(list_google_calendars(g.client, "old"),
              std::unexpected(CalSourceError{CalSourceError::Kind::Unauthorized, {}}));
}

}  // namespace
}  // namespace kelo::calendar
