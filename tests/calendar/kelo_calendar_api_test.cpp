// The back end's calendar client against the fake back end's events.
#include "calendar/kelo_calendar_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "calendar/backend_events.h"
#include "fakes/free_port.h"
#include "fakes/http_server.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/scoped_env.h"
#include "text/percent.h"

namespace kelo::calendar {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// With 1 ms between job polls, the cases that use up all 40 polls still finish quickly.
constexpr KeloCalendarLimits kFast{.request_timeout = 10s, .poll_interval = 1ms};
const std::string kTimeout = "O Kelo não confirmou a gravação do evento a tempo.";
const std::string kNoCreatedId = "O Kelo não devolveu o id do evento criado.";
// Percent-encoding leaves dots as they are, so an id of "." or ".." would stay a dot segment of
// the path, and an empty id would leave the path without an event. All three ids get this one
// text.
const std::string kRefusedId = "Não consegui falar com o Kelo (id de evento inválido: vazio, \".\" ou \"..\").";

class KeloCalendarApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An HTTP client that honours these variables would send the requests meant for the fake
        // to a proxy instead.
        for (auto name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(name);
        // Calls with another token get the fake's 401, which RefusalTexts relies on.
        backend_.require_token("tok");
    }
    // Builds a new client for each call, so nothing a client holds can carry over from one call to
    // the next. An empty base stands for the fixture's fake back end.
    KeloCalendarApi api(std::optional<std::string> locale = "pt-BR", std::string token = "tok",
                        std::string base = {}) const {
        return KeloCalendarApi(base.empty() ? backend_.base_url() : base, std::move(token), std::move(locale), kFast);
    }
    // The query pairs of the listings sent so far.
    std::vector<text::FormPairs> listings() const {
        // The tests index these pairs by position: page size at 0, page number at 1, query at 2
        // and, for trash listings, is_trash at 3. A change in the order in which the client writes
        // them breaks those checks.
        std::vector<text::FormPairs> out;
        for (const auto& r : backend_.requests_to("GET", "/events")) out.push_back(text::parse_form(r.query));
        return out;
    }

    test::ScopedEnv env_;
    test::KeloBackendFake backend_;
    // Built from backend_, so it has to be declared after it; members are constructed in
    // declaration order and destroyed in reverse.
    test::FakeEventStore store_{backend_};
};

std::vector<std::string> ids_of(const std::vector<KeloEvent>& events) {
    std::vector<std::string> ids;
    for (const auto& ev : events) ids.push_back(ev.id);
    return ids;
}

TEST_F(KeloCalendarApiTest, ChangedSince) {
    std::string a = store_.add_event("A", {{"start", "2026-01-05T10:00:00Z"}});
    std::string b = store_.add_event("B", json::object());
    // A trashed event, which must stay out of both listings below.
    store_.add_event("lixo", json::object(), true);

    auto all = api().changed_since("");
    // The check has to be an ASSERT: the lines after it dereference the result, which is undefined
    // behaviour when it holds an error.
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(ids_of(*all), (std::vector{a, b}));
    EXPECT_EQ((*all)[0].start, "2026-01-05T10:00:00Z");
    EXPECT_EQ((*all)[0].created_by, "user-1");
    EXPECT_EQ((*all)[0].updated, "2026-01-01T00:00:01+00:00");
    // An empty start time means no filter at all, so the query is an empty JSON object rather than
    // a date comparison.
    EXPECT_EQ(listings().at(0), (text::FormPairs{{"qty_docs_page", "200"}, {"current_page", "0"}, {"query", "{}"}}));
    auto sent = backend_.requests().back();
    EXPECT_EQ(sent.header("authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("accept-language"), "pt-BR");

    // Uses A's own update time as the starting point. The comparison is a strict $gt, so A itself
    // is left out and only B, stamped later, comes back.
    auto later = api().changed_since((*all)[0].updated);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(ids_of(*later), std::vector{b});
    EXPECT_EQ(listings().at(1).at(2).second,
              R"({"register_update_date":{"$gt":{"$date":"2026-01-01T00:00:01+00:00"}}})");
}

// Reading stops at the first page with fewer than 200 documents, at the announced page count, or
// at 50 pages, which is 50 * 200 = 10000 documents. Reaching 50 full pages is a success only if
// the count says there are no more; with a count of 60, or none, the whole listing is an error.
TEST_F(KeloCalendarApiTest, ListingPages) {
    struct Case {
        const char* name;
        std::vector<int> sizes;  // documents of each page; -1: the page fails
        bool repeat = false;     // pages past `sizes` are like its last
        // Sent as the page count; without a value the reply has no pagination object, and only a
        // short page can end the reading.
        std::optional<int> pages;
        std::string fail_body;
        std::size_t requests;
        // Documents served, including the one without an id on each page, so it is higher than the
        // number of events returned.
        std::size_t events;
        std::string error;
    };
    const Case cases[] = {
        {"a short page ends it", {199}, false, 5, "", 1, 199, ""},
        {"a full single page", {200}, false, 1, "", 1, 200, ""},
        {"a full page without pagination reads on", {200, 10}, false, std::nullopt, "", 2, 210, ""},
        {"full pages without pagination, past the limit",
         {200},
         true,
         std::nullopt,
         "",
         50,
         0,
         "O Kelo tem eventos demais para sincronizar de uma vez (mais de 10000)."},
        {"full pages, then a short one", {200, 200, 10}, false, 9, "", 3, 410, ""},
        {"no page past the count", {200, 200}, false, 2, "", 2, 400, ""},
        {"fifty full pages", {200}, true, 50, "", 50, 10000, ""},
        {"more than fifty full pages",
         {200},
         true,
         60,
         "",
         50,
         0,
         "O Kelo tem eventos demais para sincronizar de uma vez (mais de 10000)."},
        {"third page refused with a message",
         {200, 200, -1},
         false,
         9,
         R"({"message": "falhou"})",
         3,
         0,
         "O Kelo recusou: falhou"},
        {"third page refused without a body",
         {200, 200, -1},
         false,
         9,
         "",
         3,
         0,
         "O Kelo respondeu 500 Internal Server Error."},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps its request count separate, so it can be compared
        // directly with the expected number.
        test::KeloBackendFake backend;
        backend.route("GET", "/events", [&](const test::BackendCall& call, test::FakeResponder& res) {
            auto page = std::stoul(call.query_value("current_page").value_or("0"));
            // With sizes {200} and repeat set, page 0 takes the listed size and pages 1 to 49
            // reuse it. Without repeat, a page past the list gets size 0.
            int size = page < c.sizes.size() ? c.sizes[page] : c.repeat ? c.sizes.back() : 0;
            if (size < 0) return res.send(500, c.fail_body);
            // Every page holds one document without an id: counted, skipped.
            json docs = json::array({json{{"name", "sem id"}}});
            // Starts at 1 because the document without an id already counts towards the size. The
            // page number in the id keeps ids distinct across pages.
            for (int i = 1; i < size; ++i) docs.push_back({{"_id", std::to_string(page) + "-" + std::to_string(i)}});
            json body = {{"docs", docs}};
            // The count is a number of pages while current_page starts at 0, so a count of 2
            // covers pages 0 and 1.
            if (c.pages) body["pagination"] = {{"qty_of_pages", *c.pages}};
            res.send(200, body.dump());
        });
        KeloCalendarApi api(backend.base_url(), "tok", std::nullopt, kFast);
        auto got = api.changed_since("");
        EXPECT_EQ(backend.requests().size(), c.requests) << c.name;
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            // Each page loses one document to the missing id, so adding the number of requests
            // gives back the documents served: for pages of 200 and 10, 208 events + 2 requests =
            // 210. A client that measured a page by the events it kept would see 199 and stop too
            // early.
            EXPECT_EQ(got->size() + c.requests, c.events) << c.name;
        } else {
            // A failure on a later page discards the pages already read; the caller gets the error
            // and no partial list.
            EXPECT_EQ(got, std::unexpected(c.error)) << c.name;
        }
    }
}

TEST_F(KeloCalendarApiTest, EventsByIds) {
    std::vector<std::string> ids;
    std::vector<std::string> live;
    std::vector<std::string> trashed;
    for (int i = 0; i < 249; ++i) {
        // One trashed event falls in each batch of 100, so every trash listing has something to
        // find.
        bool trash = i == 5 || i == 150 || i == 240;
        ids.push_back(store_.add_event("e" + std::to_string(i), json::object(), trash));
        (trash ? trashed : live).push_back(ids.back());
    }
    // The 250th id matches no event. It is still sent in the last batch, but appears in neither
    // result list and causes no error.
    ids.push_back("gone");

    // An empty id list is answered without any request. This runs before the larger call because
    // the fake keeps a running record of requests.
    auto none = api().events_by_ids({});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, KeloEventsByIds{});
    EXPECT_TRUE(backend_.requests().empty());

    auto got = api().events_by_ids(ids);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(ids_of(got->live), live);
    EXPECT_EQ(got->trashed_ids, trashed);

    // Live then trash for ids 1-100, 101-200 and 201-250.
    auto sent = listings();
    ASSERT_EQ(sent.size(), 6u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Integer division pairs the listings: i = 4 and i = 5 both give 2 * 100 = 200, the start
        // of the third batch. The min below then ends that batch at 250 instead of 300.
        std::size_t first = i / 2 * 100;
        std::vector<std::string> batch(ids.begin() + first, ids.begin() + std::min(first + 100, ids.size()));
        EXPECT_EQ(json::parse(sent[i].at(2).second), (json{{"_id", {{"$in", batch}}}})) << i;
        EXPECT_EQ(sent[i].size(), i % 2 ? 4u : 3u) << i;
        if (i % 2) {
            EXPECT_EQ(sent[i].at(3), (std::pair<std::string, std::string>{"is_trash", "true"}));
        }
    }
}

TEST_F(KeloCalendarApiTest, CreateUpdateDelete) {
    // The job finishes on its third poll, so create_event has to keep polling before it can read
    // the event back.
    store_.set_job_script({.polls = 3});
    json event = {{"start", "2026-02-01T09:00:00Z"}, {"end", "2026-02-01T10:00:00Z"}, {"description", "pauta"}};
    auto created = api().create_event("Reunião", event);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->name, "Reunião");
    EXPECT_EQ(created->description, "pauta");
    EXPECT_EQ(created->end, "2026-02-01T10:00:00Z");
    EXPECT_EQ(created->created_by, "user-1");
    EXPECT_EQ(store_.job_polls(), 3);
    auto posted = backend_.requests_to("POST", "/events").at(0);
    EXPECT_EQ(json::parse(posted.body), backend_event_body("Reunião", event));
    EXPECT_EQ(posted.header("content-type"), "application/json");

    store_.set_job_script({});
    auto updated = api().update_event(created->id, "Nova", {{"start", "x"}, {"description", " "}});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->id, created->id);
    EXPECT_EQ(updated->name, "Nova");
    // A description of one space comes back unchanged; it is neither trimmed nor treated as
    // absent.
    EXPECT_EQ(updated->description, " ");
    // A comparison of strings, which follows time order because the stamps share one fixed-width
    // format.
    EXPECT_GT(updated->updated, created->updated);
    auto patched = json::parse(backend_.requests_to("PATCH", "/events/" + created->id).at(0).body);
    EXPECT_EQ(patched,
              (json{{"_id", created->id}, {"name", "Nova"}, {"event", {{"start", "x"}, {"description", " "}}}}));

    ASSERT_TRUE(api().delete_event(created->id));
    // Deleting is also a PATCH on the event's path, so it is the second one recorded there, after
    // the update. It only sets is_trash, which is why the event can still be found by id
    // afterwards.
    auto trashed = json::parse(backend_.requests_to("PATCH", "/events/" + created->id).at(1).body);
    EXPECT_EQ(trashed, (json{{"_id", created->id}, {"is_trash", true}}));
    auto found = api().events_by_ids({created->id});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->trashed_ids, std::vector{created->id});
    EXPECT_TRUE(found->live.empty());
    // The counter runs on across scripts: 3 polls for the create, then 1 each for the update and
    // the delete.
    EXPECT_EQ(store_.job_polls(), 5);
}

// GCC 12 (-O2 and above) warns that the optional outcomes in this case
// table may be used uninitialized where the table is destroyed; every element
// is fully constructed, so the warning is false.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(KeloCalendarApiTest, JobOutcomes) {
    enum class Op { Create, Update, Remove };
    struct Case {
        const char* name;
        Op op;
        test::FakeJobScript script;
        // Polls this one operation should use; 40 is where the client gives up.
        int polls;
        std::string error;  // empty: success
    };
    const std::string refused = "O Kelo recusou o evento: ";
    // Status words are matched exactly, so "DONE" and "Success" count as unfinished and run to the
    // 40-poll limit. A structured reason takes precedence over "errors" even when its message is
    // not a string: 4 gives "sem motivo", not "x". Failed polls use up attempts without ending the
    // wait, hence 3 + 2 = 5.
    const Case cases[] = {
        {"failed with a structured reason",
         Op::Create,
         {.outcome = json{{"status", "failed"}, {"structured_errors", {{{"message", "sem sala"}}}}}},
         1,
         refused + "sem sala"},
        {"error with a plain reason",
         Op::Update,
         {.outcome = json{{"status", "error"}, {"errors", {"conflito"}}}},
         1,
         refused + "conflito"},
        {"structured reason not a string",
         Op::Create,
         {.outcome = json{{"status", "failed"}, {"structured_errors", {{{"message", 4}}}}, {"errors", {"x"}}}},
         1,
         refused + "sem motivo"},
        {"no reason", Op::Remove, {.outcome = json{{"status", "failed"}}}, 1, refused + "sem motivo"},
        {"a long reason is cut",
         Op::Create,
         {.outcome = json{{"status", "failed"}, {"errors", {std::string(600, 'r')}}}},
         1,
         refused + std::string(500, 'r') + " [truncado]"},
        {"never finishes", Op::Create, {.polls = 0}, 40, kTimeout},
        {"never finishes, delete", Op::Remove, {.polls = 0}, 40, kTimeout},
        {"success in capitals", Op::Update, {.outcome = json{{"status", "DONE"}}}, 40, kTimeout},
        {"capital first letter", Op::Create, {.outcome = json{{"status", "Success"}}}, 40, kTimeout},
        {"status not a string", Op::Create, {.outcome = json{{"status", 1}}}, 40, kTimeout},
        {"no status", Op::Create, {.outcome = json{{"state", "done"}}}, 40, kTimeout},
        {"failed polls do not end the wait", Op::Create, {.failing_polls = 3, .polls = 2}, 5, ""},
        {"done without ids",
         Op::Create,
         {.outcome = json{{"status", "completed"}, {"doc_ids", {1, nullptr}}}},
         1,
         kNoCreatedId},
        {"done without ids, update", Op::Update, {.outcome = json{{"status", "success"}}}, 1, ""},
    };
    std::string id = store_.add_event("existente", json::object());
    for (const auto& c : cases) {
        store_.set_job_script(c.script);
        // The store's counter is never reset between cases, so each case checks the difference.
        int before = store_.job_polls();
        // Reduces the results of the three operations to one error text, with no value meaning
        // success, so that a single comparison serves the whole table.
        std::optional<std::string> error;
        if (c.op == Op::Create) {
            auto r = api().create_event("n", json::object());
            if (!r) error = r.error();
        } else if (c.op == Op::Update) {
            auto r = api().update_event(id, "n", json::object());
            if (!r) error = r.error();
        } else {
            auto r = api().delete_event(id);
            if (!r) error = r.error();
        }
        EXPECT_EQ(error.value_or(""), c.error) << c.name;
        EXPECT_EQ(store_.job_polls() - before, c.polls) << c.name;
    }
}
#pragma GCC diagnostic pop

TEST_F(KeloCalendarApiTest, WritesWithoutJobAndReadBacks) {
    std::string id = store_.add_event("existente", json::object());
    // These fixed answers replace the store's handling of writes. Neither names a job, so the
    // client has nothing to poll and takes the 200 itself as acceptance, even when the body is not
    // JSON.
    backend_.answer("POST", "/events", 200, "{}");
    backend_.answer("PATCH", "/events/{id}", 200, "não é JSON");
    EXPECT_EQ(api().create_event("n", json::object()), std::unexpected(kNoCreatedId));
    auto updated = api().update_event(id, "n", json::object());
    ASSERT_TRUE(updated) << updated.error();
    // The old name shows that the returned event comes from the read-back: the fixed PATCH answer
    // never changed the store, and the client does not echo the name it sent.
    EXPECT_EQ(updated->name, "existente");
    EXPECT_TRUE(api().delete_event(id));
    EXPECT_EQ(store_.job_polls(), 0);

    // The read-back: the document itself, or a "result" without an id.
    backend_.answer("GET", "/events/{id}", 200, R"({"_id": {"$oid": "direto"}, "name": "d"})");
    // The id may arrive wrapped in an $oid object and is unwrapped. The result carries the id of
    // the document read, not the one asked for.
    auto direct = api().update_event(id, "n", json::object());
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->id, "direto");
    backend_.answer("GET", "/events/{id}", 200, R"({"result": null, "_id": "x"})");
    // Once a "result" key is present, the client looks only there, even if it is null; the "_id"
    // beside it is not used as a fallback.
    EXPECT_EQ(api().update_event(id, "n", json::object()), std::unexpected("O Kelo devolveu um evento sem id."));
}

TEST_F(KeloCalendarApiTest, RefusalTexts) {
    // Target of the 302 case. It would answer 200, so a client that followed the redirect would
    // leave a request here and lose the expected 302 error.
    test::FakeHttpServer elsewhere([](const test::FakeRequest&, test::FakeResponder& res) { res.send(200, "{}"); });
    struct Case {
        int status;
        std::string body;
        std::string error;
        std::vector<std::pair<std::string, std::string>> headers = {};
    };
    // The back end's message is quoted only when it is a non-empty string, and is cut after 500
    // characters. An empty string, the number 5 or a missing body falls back to the status code
    // and its reason phrase.
    const Case cases[] = {
        {404, R"({"message": "Evento não existe"})", "O Kelo recusou: Evento não existe"},
        {500, "", "O Kelo respondeu 500 Internal Server Error."},
        {403, R"({"message": ""})", "O Kelo respondeu 403 Forbidden."},
        {400, R"({"message": 5})", "O Kelo respondeu 400 Bad Request."},
        {599, "", "O Kelo respondeu 599 <unknown status code>."},
        {409, json{{"message", std::string(700, 'm')}}.dump(),
         "O Kelo recusou: " + std::string(500, 'm') + " [truncado]"},
        {302, "", "O Kelo respondeu 302 Found.", {{"Location", elsewhere.base_url() + "/events"}}},
    };
    for (const auto& c : cases) {
        backend_.answer("GET", "/events", c.status, c.body, c.headers);
        EXPECT_EQ(api().changed_since(""), std::unexpected(c.error)) << c.status;
    }
    EXPECT_TRUE(elsewhere.requests().empty());

    // The fake's own 401 for a token it does not know.
    EXPECT_EQ(api("pt-BR", "outro").delete_event("e"), std::unexpected("O Kelo respondeu 401 Unauthorized."));
    // Nothing should be listening on a free port, so the connection fails. The detail in
    // parentheses depends on the HTTP library and system, so only the text around it is compared.
    auto closed = api(std::nullopt, "tok", "http://127.0.0.1:" + std::to_string(test::free_port())).changed_since("");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().starts_with("Não consegui falar com o Kelo (")) << closed.error();
    EXPECT_TRUE(closed.error().ends_with(").")) << closed.error();
}

TEST_F(KeloCalendarApiTest, RefusedBeforeSending) {
    const std::string control = "Não consegui falar com o Kelo (o token ou o idioma contém caracteres de controle).";
    struct Case {
        const char* name;
        std::optional<std::string> locale;
        std::string token;
        std::string base;
        std::string id;
        std::string error;
    };
    // Each row has a single fault and is otherwise valid, so the expected text can come from only
    // one check. A line break in the token would otherwise end the header line and start another.
    const Case cases[] = {
        {"empty id", "pt-BR", "tok", "", "", kRefusedId},
        {"dot", "pt-BR", "tok", "", ".", kRefusedId},
        {"dot dot", "pt-BR", "tok", "", "..", kRefusedId},
        {"line break in the token", "pt-BR", "tok\r\nX: y", "", "e", control},
        {"tab in the locale", "pt\tBR", "tok", "", "e", control},
        {"plain http to another host", "pt-BR", "tok", "http://kelo.example", "e",
         "Não consegui falar com o Kelo (o endereço do Kelo precisa usar https)."},
    };
    for (const auto& c : cases) {
        auto store = api(c.locale, c.token, c.base);
        EXPECT_EQ(store.update_event(c.id, "n", json::object()), std::unexpected(c.error)) << c.name;
        EXPECT_EQ(store.delete_event(c.id), std::unexpected(c.error)) << c.name;
    }
    EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(KeloCalendarApiTest, PathsAndHeaders) {
    // The slash, space, question mark and percent sign must be escaped to keep the id within one
    // path segment, and é becomes its two UTF-8 bytes, %C3%A9. Dots inside a longer id are
    // accepted and stay as they are.
    const std::string odd = "a/b c?é%...";
    store_.add({{"_id", odd}, {"name", "estranho"}});
    auto got = api().update_event(odd, "n", json::object());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->id, odd);
    const std::string path = "/events/a%2Fb%20c%3F%C3%A9%25...";
    EXPECT_EQ(backend_.requests_to("PATCH", path).size(), 1u);
    EXPECT_EQ(backend_.requests_to("GET", path).size(), 1u);
    EXPECT_EQ(backend_.requests_to("GET", "/events/jobs/job-1").size(), 1u);

    // No locale and an empty locale differ: the first sends no Accept-Language header, the second
    // sends it with an empty value.
    const std::optional<std::string> locales[] = {std::nullopt, "", "en-US"};
    for (const auto& locale : locales) {
        // The slashes at the end of the base address are dropped; otherwise the path would not be
        // exactly "/events".
        ASSERT_TRUE(api(locale, "tok", backend_.base_url() + "//").changed_since(""));
        const auto last = backend_.requests().back();
        EXPECT_EQ(last.path, "/events");
        // The presence check is needed because header() gives an empty string for a missing header
        // too, so the value alone cannot tell the first two locales apart.
        EXPECT_EQ(last.has_header("accept-language"), locale.has_value());
        EXPECT_EQ(last.header("accept-language"), locale.value_or(""));
    }
}

}  // namespace
}  // namespace kelo::calendar
