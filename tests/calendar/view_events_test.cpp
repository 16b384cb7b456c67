// The calendar view's events: which calendars are asked, with which
// credentials, and what the failure of one does to the answer; over the
// Google Calendar API fake with a loopback token endpoint, and over a real
// Radicale and a real Xandikos for CalDAV. No case writes anything.
#include "calendar/view_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "calendar/profile.h"
#include "fakes/dav_server.h"
#include "fakes/google_calendar_fake.h"
#include "fakes/oauth_authority.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "mail/accounts/account_secrets.h"

namespace kelo::calendar {
namespace {

using Json = nlohmann::json;
// The items as "calendar|id|title|start|end|dia or hora|location|link", or
// the error.
using ViewAnswer = std::variant<std::vector<std::string>, std::string>;

// The default window is March 2025 in São Paulo time, so in UTC it runs from 2025-03-01T03:00:00Z
// to 2025-04-01T03:00:00Z. The cases that give a bound in UTC are written against those two
// instants.
const std::string kViewMin = "2025-03-01T00:00:00-03:00";
const std::string kViewMax = "2025-04-01T00:00:00-03:00";
// Expected both when Google refuses the token again after a renewal and when the renewal itself is
// refused; only the number of token requests tells the two cases apart.
const std::string kViewExpired = "A autorização do Google Agenda expirou ou foi revogada. Conecte de novo.";
const std::string kViewBadStart =
    "O início do período da agenda não é uma data e hora com fuso horário (como 2025-03-01T00:00:00-03:00).";
const std::string kViewBadEnd =
    "O fim do período da agenda não é uma data e hora com fuso horário (como 2025-03-01T00:00:00-03:00).";
const std::string kViewBackwards = "O fim do período da agenda precisa ser depois do início.";
// CalDAV items are expected to link to the calendar's page for a day, this prefix followed by the
// start as "2025/03/14"; the Google items carry the link the API gave.
const std::string kDay = "https://calendar.google.com/calendar/r/day/";

// Puts every compared field on one line, so a mismatch prints whole. Nothing is trimmed or
// escaped, which lets the blanks around a title show. The calendar id comes first because the
// CalDAV test groups lines by the text before the first bar.
std::string view_line(const model::CalendarEventItem& i) {
    return i.calendar_id + "|" + i.id + "|" + i.title + "|" + i.start + "|" + i.end + "|" +
           (i.all_day ? "dia" : "hora") + "|" + i.location + "|" + i.html_link;
}

// One signed-in user ("acme:u1") with a profile whose dedicated calendar is
// "kelo", the stores in a folder of its own and the fakes it talks to.
struct ViewRig {
    test::TempDir dir;
    test::GoogleCalendarFake google{"at-1"};
    test::FakeOauthAuthority authority{test::FakeOauthAuthority::Shape::Google};
    // Held by pointer so that a case can swap in another store after the rig is built, either an
    // empty one or one that is unavailable.
    std::shared_ptr<platform::CredentialStore> secrets = platform::make_memory_credential_store();
    // Must stay declared after the two fakes: members are built in declaration order, and the
    // initializer of this one reads the URLs of both.
    CalState state;
    CalProfile profile;
    bool connected = true;  // false: calendar.json holds no profile

    // The CalDAV base is the one address the caller picks: the suite's server for CalDAV cases, a
    // host that cannot resolve for the Google ones. The profile is only filled in memory here;
    // run() writes it, so changes made between the two still count.
    explicit ViewRig(const std::string& caldav_base)
        : state({google.base_url(), caldav_base},
                signin::build_google_oauth_client("cid.apps.googleusercontent.com", std::string("shh"),
                                                  {authority.authorize_url(), authority.token_url(), "", ""})) {
        // Database and user id together form the key "acme:u1", under which run() files the
        // profile and the tests store the refresh token. A case signs the user out by overwriting
        // this file with an empty object.
        test::write_text(dir.path() / "session.json", Json{{"database", "acme"}, {"user_id", "u1"}}.dump());
        profile.email = "ana@gmail.com";
        profile.calendar_id = "kelo";
        profile.calendar_name = "Kelo";
    }

    // Writes the profile, then lists; the stored files must be as before.
    ViewAnswer run(const std::string& time_min = kViewMin, const std::string& time_max = kViewMax) {
        test::write_text(dir.path() / "calendar.json",
                         connected ? Json{{"acme:u1", kelo::json::to_value(profile)}}.dump() : std::string("{}"));
        // Read back from disk rather than kept from the write, so that the later comparison is
        // between two reads of the same file.
        const std::string before = test::read_text(dir.path() / "calendar.json");
        ViewAnswer answer;
        {
            // The stores live in an inner block so that they are destroyed before the file is read
            // again; anything written on their way out would then show in the comparison too.
            platform::SettingsStores stores(dir.path(), {.autosave = std::nullopt});
            auto got = calendar_view_events(stores, *secrets, state, time_min, time_max);
            if (got) {
                std::vector<std::string> lines;
                for (const auto& item : *got) lines.push_back(view_line(item));
                answer = lines;
            } else {
                answer = got.error();
            }
        }
        // Checked on success and on error alike: listing events must leave the stored profile byte
        // for byte as it was, even when the token was renewed or refused.
        EXPECT_EQ(test::read_text(dir.path() / "calendar.json"), before);
        return answer;
    }
};

Json google_timed(const std::string& id, const std::string& start, const std::string& end, Json more = {}) {
    // The default argument `{}` makes a null value, not an empty object. The id and times are set
    // after the extra fields and so win over any given there.
    if (more.is_null()) more = Json::object();
    more["id"] = id;
    more["start"] = {{"dateTime", start}};
    more["end"] = {{"dateTime", end}};
    return more;
}

// The end is exclusive, as in the Google API: an event on 14 March alone goes from "2025-03-14" to
// "2025-03-15". The view's items name the last day itself, so the expected lines end one day
// earlier than the data here.
Json google_day(const std::string& id, const std::string& summary, const std::string& start, const std::string& end) {
    return {{"id", id}, {"summary", summary}, {"start", {{"date", start}}}, {"end", {{"date", end}}}};
}

// The dedicated calendar gets an event inside the window, so listing it by mistake would add a
// line to the answer instead of passing unseen. "p1" is added before the all-day "p2" on the same
// date, yet the answers expect "p2" first: a day starts at midnight, before 10:00.
void fill_google(test::GoogleCalendarFake& g) {
    g.add_event("kelo", google_timed("k1", "2025-03-10T12:00:00Z", "2025-03-10T13:00:00Z", {{"summary", "Do Kelo"}}));
    g.add_event("pessoal", google_timed("p1", "2025-03-14T10:00:00-03:00", "2025-03-14T11:00:00-03:00",
                                        {{"summary", "Reunião"}, {"location", "Sala 2"}}));
    g.add_event("pessoal", google_day("p2", "  ", "2025-03-14", "2025-03-15"));
    g.add_event("pessoal", google_day("p3", "Depois", "2025-05-01", "2025-05-02"));  // outside the window
    g.add_event("feriados", google_day("f1", "Carnaval", "2025-03-03", "2025-03-05"));
    g.add_event("feriados", google_timed("f2", "2025-03-20T12:00:00Z", "2025-03-20T13:00:00Z",
                                         {{"summary", " Talvez "}, {"status", "tentative"}}));
}

// The fake gives every event it stores a link of its own.
const std::string kLink = "https://www.google.com/calendar/event?eid=";
// 10:00 at -03:00 becomes 13:00 UTC; times with an hour are expected in UTC whatever offset the
// event was stored with.
const std::string kP1 = "pessoal|p1|Reunião|2025-03-14T13:00:00Z|2025-03-14T14:00:00Z|hora|Sala 2|" + kLink + "p1";
// The stored title is two blanks, which counts as no title and gets the placeholder. The stored
// end, 15 March, is exclusive, so the item starts and ends on the 14th.
const std::string kP2 = "pessoal|p2|(sem título)|2025-03-14|2025-03-14|dia||" + kLink + "p2";
// Stored from 3 to 5 March with the end exclusive, so the last day shown is the 4th.
const std::string kF1 = "feriados|f1|Carnaval|2025-03-03|2025-03-04|dia||" + kLink + "f1";
// A title with text in it keeps its outer blanks, unlike one made of blanks alone, and a tentative
// event is listed like a confirmed one.
const std::string kF2 = "feriados|f2| Talvez |2025-03-20T12:00:00Z|2025-03-20T13:00:00Z|hora||" + kLink + "f2";

TEST(CalendarViewGoogle, ShownCalendarsCredentialsAndFailures) {
    using Items = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<std::string> shown;
        // Runs after the rig has its token, events and shown calendars, so it can break any one of
        // them. It is a plain function pointer, so the lambdas given for it cannot capture
        // anything.
        void (*setup)(ViewRig&);
        ViewAnswer want;
        std::size_t token_requests;  // 0: nothing may reach Google either
        // The bounds are compared as instants, not as text. "2025-03-01T03:00:00Z" is the same
        // instant as the default start, so as an end it is refused as not being later.
        // "0000-01-01T00:30:00+01:00" is 23:30 of the day before in UTC, which falls before year
        // 0, so it is refused although its text looks well formed.
        std::string time_min = kViewMin;
        std::string time_max = kViewMax;
    };
    const auto none = +[](ViewRig&) {};
    // One token serves a whole listing, so three calendar reads still cost one token request.
    // Items follow the shown order and are not merged by date: "f2" of 20 March precedes "p2" of
    // 14 March. A calendar missing at Google is skipped and the rest still listed. When the
    // authority hands out "at-2", which the fake does not take, the first token is refused, one
    // renewal brings "at-2" again and the listing stops, hence two requests.
    const Case cases[] = {
        {"shown order, dedicated left out, repeats kept",
         {"feriados", "kelo", "pessoal", "feriados", "kelo"},
         none,
         Items{kF1, kF2, kP2, kP1, kF1, kF2},
         1},
        {"bounds in UTC with a fraction",
         {"feriados"},
         none,
         Items{kF1, kF2},
         1,
         "2025-03-01T03:00:00Z",
         "2025-04-01T03:00:00.5z"},
        {"only the dedicated one", {"kelo", "kelo"}, none, Items{}, 0},
        {"nothing shown", {}, none, Items{}, 0},
        {"a calendar gone at Google", {"sumiu", "pessoal"}, none, Items{kP2, kP1}, 1},
        {"token expired early: one forced renewal",
         {"pessoal", "feriados"},
         +[](ViewRig& r) {
             // The cached token claims another hour of life, so it is used without asking for a
             // new one. The fake knows only "at-1" and refuses it; the single token request
             // counted is the renewal that follows, and its token also serves the second calendar.
             r.state.google_sign_in->put_token_state(
                 "acme:u1", {"velho", std::chrono::steady_clock::now() + std::chrono::hours(1)});
         },
         Items{kP2, kP1, kF1, kF2},
         1},
        {"refused again after the renewal",
         {"pessoal"},
         +[](ViewRig& r) { r.authority.set_access_token("at-2"); },
         kViewExpired,
         2},
        {"renewal refused", {"pessoal"}, +[](ViewRig& r) { r.authority.revoke("refresh"); }, kViewExpired, 1},
        {"the second calendar fails",
         {"pessoal", "feriados"},
         +[](ViewRig& r) {
             // Only requests for "feriados" get the 500; returning false leaves the others to the
             // fake's usual answer. "pessoal" is thus read successfully first, and its items must
             // still be dropped: unlike a missing calendar, a server error makes the whole answer
             // an error.
             r.google.set_override([](const test::FakeRequest& req, test::FakeResponder& res) {
                 if (req.path.find("/feriados/") == std::string::npos) return false;
                 res.send(500, test::google_error_body(500, "backendError", "Backend Error"),
                          {{"Content-Type", "application/json"}});
                 return true;
             });
         },
         "O Google Agenda respondeu 500 Internal Server Error: Backend Error.",
         1},
        {"signed out",
         {"pessoal"},
         +[](ViewRig& r) { test::write_text(r.dir.path() / "session.json", "{}"); },
         "Entre numa empresa antes de conectar o Google Agenda.",
         0},
        {"not connected, credential store down",
         {"pessoal"},
         +[](ViewRig& r) {
             // With no profile the answer is empty, not an error, even though the store cannot be
             // read. This holds the order of the checks: the connection, and whether any calendar
             // is left to ask, come before the credentials. The same store with a connected
             // profile and "pessoal" shown gives the keychain error.
             r.secrets = platform::make_memory_credential_store(false);
             r.connected = false;
         },
         Items{},
         0},
        {"only the dedicated one, credential store down",
         {"kelo"},
         +[](ViewRig& r) { r.secrets = platform::make_memory_credential_store(false); },
         Items{},
         0},
        {"credential store down",
         {"pessoal"},
         +[](ViewRig& r) { r.secrets = platform::make_memory_credential_store(false); },
         "Não consegui ler a autorização do Google Agenda no chaveiro (" +
             std::string(platform::kCredentialStoreUnavailable) + ").",
         0},
        {"no stored authorization",
         {"pessoal"},
         +[](ViewRig& r) { r.secrets = platform::make_memory_credential_store(); },
         "A conexão com o Google Agenda não foi encontrada; conecte de novo.",
         0},
        {"no OAuth client",
         {"pessoal"},
         +[](ViewRig& r) { r.state.google_sign_in->set_client(nullptr); },
         "Configure o acesso ao Google (ID e chave do cliente OAuth) para entrar com Google.",
         0},
        {"start without an offset", {"pessoal"}, none, kViewBadStart, 0, "2025-03-01T00:00:00"},
        {"start a bare day", {"pessoal"}, none, kViewBadStart, 0, "2025-03-01"},
        {"start before year 0 in UTC", {"pessoal"}, none, kViewBadStart, 0, "0000-01-01T00:30:00+01:00"},
        {"end unreadable", {"pessoal"}, none, kViewBadEnd, 0, kViewMin, "amanhã"},
        {"end equal to the start", {"pessoal"}, none, kViewBackwards, 0, kViewMin, "2025-03-01T03:00:00Z"},
        {"end before the start", {"pessoal"}, none, kViewBackwards, 0, kViewMax, kViewMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case keeps token counts, cached tokens and recorded requests from
        // leaking into the next one. The ".invalid" domain is reserved and never resolves, so a
        // Google profile that took the CalDAV road would fail.
        ViewRig rig("https://dav.invalid");
        ASSERT_TRUE(store_calendar_token(*rig.secrets, "acme:u1", "refresh"));
        rig.authority.accept_refresh_token("refresh");
        fill_google(rig.google);
        rig.profile.shown = c.shown;
        // Last before the run, since a setup may replace the credential store that the token was
        // just put in.
        c.setup(rig);
        EXPECT_EQ(rig.run(c.time_min, c.time_max), c.want);
        EXPECT_EQ(rig.authority.token_requests(), c.token_requests);
        if (c.token_requests == 0) {
            EXPECT_TRUE(rig.google.requests().empty());
        }
    }
}

// Wraps the given property lines in a calendar of one event, with the UID and DTSTAMP that
// iCalendar requires and its CRLF line ends. It writes no VTIMEZONE, so a TZID among the lines has
// to be resolved by its name.
std::string view_ics(const std::string& uid, const std::vector<std::string>& lines) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Teste//Teste//PT\r\nBEGIN:VEVENT\r\nUID:" + uid +
                      "\r\nDTSTAMP:20250101T000000Z\r\n";
    for (const auto& l : lines) out += l + "\r\n";
    return out + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The CalDAV road against Radicale and Xandikos alike, one server of each
// kind for the suite, holding the same calendars.
class CalendarViewCalDav : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        // "r2" has no SUMMARY and must get the placeholder title. "r3" is cancelled, spelled in
        // mixed case, and must be left out although it lies in the window; "r4" lies after it.
        // "k1" is in the window but in the dedicated calendar.
        const std::pair<const char*, std::vector<std::string>> events[] = {
            {"trabalho/r1",
             {"DTSTART:20250314T130000Z", "DTEND:20250314T140000Z", "SUMMARY:Reunião", "LOCATION:Sala 2"}},
            {"trabalho/r2", {"DTSTART;VALUE=DATE:20250314", "DTEND;VALUE=DATE:20250315"}},
            {"trabalho/r3", {"DTSTART:20250315T130000Z", "DTEND:20250315T140000Z", "STATUS:Cancelled"}},
            {"trabalho/r4", {"DTSTART:20250410T130000Z", "DTEND:20250410T140000Z", "SUMMARY:Depois"}},
            {"casa/c1",
             {"DTSTART;TZID=America/Sao_Paulo:20250320T090000", "DTEND;TZID=America/Sao_Paulo:20250320T100000",
              "SUMMARY:Dentista"}},
            {"kelo/k1", {"DTSTART:20250310T120000Z", "DTEND:20250310T130000Z", "SUMMARY:Do Kelo"}},
        };
        for (const char* kind : {"radicale", "xandikos"}) {
            // Both servers start here, whichever parameter runs first, because the suite is set up
            // once for all parameters. Calendars that a test adds later stay on the shared server,
            // so each needs a name of its own.
            auto& server = *servers_.emplace(kind, test::start_dav_server(kind)).first->second;
            for (const char* calendar : {"trabalho", "casa", "kelo"}) server.make_calendar(calendar);
            for (const auto& [name, lines] : events) {
                const std::string path(name);
                const auto slash = path.find('/');
                // 201 means the resource was newly created; a PUT over an existing one would
                // answer otherwise, so this also catches two events given the same name.
                ASSERT_EQ(server.request("PUT", href(path.substr(0, slash), path.substr(slash + 1)),
                                         view_ics(path.substr(slash + 1), lines), "text/calendar"),
                          201);
            }
        }
    }
    static void TearDownTestSuite() { servers_.clear(); }
    // Serves twice: as the path an event is PUT to and as the id the view is expected to give the
    // item, since a CalDAV event is known by its resource's path.
    static std::string href(const std::string& calendar, const std::string& name) {
        return "/kelo/calendar/dav/" + calendar + "/events/" + name + ".ics";
    }
    static test::DavServer& server() { return *servers_.at(GetParam()); }

    // A rig whose profile is linked through the mail account "m1", with
    // `app_password` stored for it (none when empty).
    static ViewRig& link(ViewRig& rig, const std::vector<std::string>& shown,
                         const std::string& app_password = test::DavServer::kPassword) {
        // Changes the rig in place and returns it, so that run() can be chained. The mode and the
        // mail account id are what send the view down the CalDAV road, with the app password read
        // from the mail account's secret instead of a Google token.
        rig.profile.email = test::DavServer::kUser;
        rig.profile.mode = "caldav";
        rig.profile.mail_account_id = "m1";
        rig.profile.shown = shown;
        if (!app_password.empty()) {
            EXPECT_TRUE(mail::store_account_secret(*rig.secrets, "m1", app_password));
        }
        return rig;
    }

    static std::map<std::string, std::unique_ptr<test::DavServer>> servers_;
};

std::map<std::string, std::unique_ptr<test::DavServer>> CalendarViewCalDav::servers_;

// The empty prefix and the name generator make the server's kind the last part of a test's name,
// so a failure says which server it came from.
INSTANTIATE_TEST_SUITE_P(, CalendarViewCalDav, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return info.param; });

TEST_P(CalendarViewCalDav, ShownCalendarsAndFailures) {
    using Items = std::vector<std::string>;
    const std::string r1 = "trabalho|" + href("trabalho", "r1") +
                           "|Reunião|2025-03-14T13:00:00Z|2025-03-14T14:00:00Z|hora|Sala 2|" + kDay + "2025/03/14";
    const std::string r2 =
        "trabalho|" + href("trabalho", "r2") + "|(sem título)|2025-03-14|2025-03-14|dia||" + kDay + "2025/03/14";
    // Stored as 09:00 in São Paulo, which is at -03:00 in March, so 12:00 UTC.
    const std::string c1 = "casa|" + href("casa", "c1") + "|Dentista|2025-03-20T12:00:00Z|2025-03-20T13:00:00Z|hora||" +
                           kDay + "2025/03/20";
    struct Case {
        const char* name;
        std::vector<std::string> shown;
        std::string app_password;  // empty: none stored
        ViewAnswer want;
        std::string time_min = kViewMin;
    };
    const std::string password = test::DavServer::kPassword;
    // The two bad calendars differ in effect: one the server does not have is skipped and "casa"
    // still listed, while an id refused as invalid turns the whole answer into an error, even
    // after "casa" was named first.
    std::vector<Case> cases = {
        {"shown order, dedicated left out, repeats kept",
         {"casa", "kelo", "trabalho", "casa"},
         password,
         Items{c1, r1, r2, c1}},
        {"a calendar that is not there", {"sumiu", "casa"}, password, Items{c1}},
        {"a refused id ends the listing", {"casa", ".."}, password, "O id da agenda é inválido."},
        {"no app password", {"casa"}, "", "A senha de app da conta de e-mail não foi encontrada."},
        {"unreadable start", {"casa"}, password, kViewBadStart, "ontem"},
    };
    // Xandikos has no users: it takes any password.
    if (GetParam() == "radicale")
        cases.push_back(
            {"app password refused",
             {"casa"},
             "errada",
             "O Google recusou a senha de app do e-mail. Atualize a senha na conta de e-mail e tente de novo."});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewRig rig(server().base_url());
        link(rig, c.shown, c.app_password);
        auto got = rig.run(c.time_min);
        // Radicale answers a calendar's resources in no fixed order.
        if (auto* lines = std::get_if<Items>(&got)) {
            // Sorts only within each stretch of lines from one calendar. An answer of c1, r2, r1,
            // c1 splits into three stretches and becomes c1, r1, r2, c1. Sorting it all would
            // bring the two c1 together and hide a wrong order of calendars.
            for (auto run = lines->begin(); run != lines->end();) {
                auto end = std::find_if(run, lines->end(), [&](const std::string& l) {
                    return l.substr(0, l.find('|')) != run->substr(0, run->find('|'));
                });
                std::sort(run, end);
                run = end;
            }
        }
        EXPECT_EQ(got, c.want);
        // A CalDAV profile must touch neither the token endpoint nor the Google API, in the
        // failing cases as well.
        EXPECT_EQ(rig.authority.token_requests(), 0u);
        EXPECT_TRUE(rig.google.requests().empty());
    }
}

// Radicale answers a series as stored, not expanded: the view expands it in
// the window. A weekly meeting in Lisbon over the change to summer time
// (30 March 2025): five Tuesdays at 09:30, the second excluded, the fourth
// moved to Wednesday 14:00. Xandikos expands it wrongly (every instance
// keeps the first one's end), and the view asks again without the
// expansion. Xandikos 0.2.8 selects a series by its first occurrence alone,
// so on it only a window that holds that one finds the series.
TEST_P(CalendarViewCalDav, SeriesShowEveryInstanceInTheWindow) {
    server().make_calendar("serie");
    // The excluded Tuesday still counts towards COUNT=5, so the series is 18 and 25 March and 1, 8
    // and 15 April, not one week longer. The second VEVENT shares the UID and names by
    // RECURRENCE-ID the instance it replaces, the one due on 8 April.
    const std::string series =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Teste//Teste//PT\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Europe/Lisbon\r\nBEGIN:STANDARD\r\nDTSTART:19701025T020000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:19700329T010000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
        "TZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\nUID:semanal\r\nDTSTAMP:20250101T000000Z\r\n"
        "DTSTART;TZID=Europe/Lisbon:20250318T093000\r\nDTEND;TZID=Europe/Lisbon:20250318T103000\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=5\r\nEXDATE;TZID=Europe/Lisbon:20250325T093000\r\n"
        "SUMMARY:Reunião semanal\r\nLOCATION:Sala 4\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:semanal\r\nDTSTAMP:20250101T000000Z\r\n"
        "RECURRENCE-ID;TZID=Europe/Lisbon:20250408T093000\r\nDTSTART;TZID=Europe/Lisbon:20250409T140000\r\n"
        "DTEND;TZID=Europe/Lisbon:20250409T150000\r\nSUMMARY:Reunião semanal (adiada)\r\nLOCATION:Sala 4\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    ASSERT_EQ(server().request("PUT", href("serie", "semanal"), series, "text/calendar"), 201);
    const std::string h = "serie|" + href("serie", "semanal") + "|Reunião semanal";
    // Lisbon is at UTC until 30 March and an hour ahead after it: 09:30 is 09:30 UTC on 18 March
    // but 08:30 UTC on 1 April. The clock time is what repeats, not the UTC time.
    const std::vector<std::string> all = {
        h + "|2025-03-18T09:30:00Z|2025-03-18T10:30:00Z|hora|Sala 4|" + kDay + "2025/03/18",
        h + "|2025-04-01T08:30:00Z|2025-04-01T09:30:00Z|hora|Sala 4|" + kDay + "2025/04/01",
        h + " (adiada)|2025-04-09T13:00:00Z|2025-04-09T14:00:00Z|hora|Sala 4|" + kDay + "2025/04/09",
        h + "|2025-04-15T08:30:00Z|2025-04-15T09:30:00Z|hora|Sala 4|" + kDay + "2025/04/15",
    };
    struct Case {
        std::string time_min, time_max;
        std::vector<std::string> want;
    };
    // The second window holds both the excluded 25 March and the moved instance's old time, 08:30
    // UTC on 8 April, and must show neither. The third starts before that old time and shows the
    // instance only at its new one. The last begins after the fifth instance and must be empty.
    const Case cases[] = {
        {"2025-03-01T00:00:00-03:00", "2025-05-01T00:00:00-03:00", all},
        {"2025-03-24T00:00:00Z", "2025-04-08T12:00:00Z", {all[1]}},
        {"2025-04-08T00:00:00Z", "2025-04-30T00:00:00Z", {all[2], all[3]}},
        {"2025-04-16T00:00:00Z", "2025-06-01T00:00:00Z", {}},
    };
    for (const auto& c : cases) {
        // Each case has its own start, so comparing it is enough to pick out the first, the only
        // window that holds 18 March.
        if (GetParam() == "xandikos" && c.time_min != cases[0].time_min) continue;
        SCOPED_TRACE(c.time_min + " " + c.time_max);
        ViewRig rig(server().base_url());
        // Not sorted first: the instances of one series must come in order of start, the moved one
        // at its new place.
        EXPECT_EQ(link(rig, {"serie"}).run(c.time_min, c.time_max), ViewAnswer(c.want));
    }
}

// Floating times (no zone, no "Z") are the clock times of whoever reads
// them: for a user in São Paulo, 09:00 is 12:00 UTC, in a single event and
// in the instances of a series alike.
TEST_P(CalendarViewCalDav, FloatingTimesAreTheUsersClockTimes) {
    server().make_calendar("solta");
    ASSERT_EQ(server().request("PUT", href("solta", "f1"),
                               view_ics("f1", {"DTSTART:20250321T090000", "DTEND:20250321T100000", "SUMMARY:Consulta"}),
                               "text/calendar"),
              201);
    ASSERT_EQ(server().request("PUT", href("solta", "f2"),
                               view_ics("f2", {"DTSTART:20250324T080000", "DTEND:20250324T090000",
                                               "RRULE:FREQ=WEEKLY;COUNT=2", "SUMMARY:Aula"}),
                               "text/calendar"),
              201);
    // Set after both events are stored and before the view reads them, so only the reading side
    // depends on the zone. The previous value comes back when the test ends.
    test::ScopedEnv tz("TZ", "America/Sao_Paulo");
    ViewRig rig(server().base_url());
    auto got = link(rig, {"solta"}).run(kViewMin, kViewMax);
    // The two events are separate resources, which Radicale may return in either order. With a
    // single calendar shown, sorting everything loses nothing.
    if (auto* lines = std::get_if<std::vector<std::string>>(&got)) std::sort(lines->begin(), lines->end());
    const std::string aula = "solta|" + href("solta", "f2") + "|Aula|";
    // 08:00 at -03:00 is 11:00 UTC in both instances. The second, on 31 March, still falls inside
    // the window, which ends at 03:00 UTC on 1 April.
    EXPECT_EQ(got, ViewAnswer(std::vector<std::string>{
                       "solta|" + href("solta", "f1") + "|Consulta|2025-03-21T12:00:00Z|2025-03-21T13:00:00Z|hora||" +
                           kDay + "2025/03/21",
                       aula + "2025-03-24T11:00:00Z|2025-03-24T12:00:00Z|hora||" + kDay + "2025/03/24",
                       aula + "2025-03-31T11:00:00Z|2025-03-31T12:00:00Z|hora||" + kDay + "2025/03/31"}));
}

}  // namespace
}  // namespace kelo::calendar
