// Series expanded in the app for the calendar view: the recurrence set of a
// resource within a window, and the calendar-query that falls back on it
// when a server fails on the expansion or gets it wrong (loopback fakes of
// the CalDAV wire format; the real Radicale is in view_events_test.cpp).
#include "calendar/ics_series.h"
#include "calendar/caldav_client.h"
#include "calendar/zone_vtimezone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/http_server.h"
#include "fakes/scoped_env.h"
#include "text/rfc3339.h"

namespace kelo::calendar {
namespace {

using Lines = std::vector<std::string>;

// One VCALENDAR of the given VEVENT blocks (each without BEGIN/END).
std::string series_ics(const std::vector<Lines>& events) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Teste//Teste//PT\r\n";
    for (const auto& lines : events) {
        out += "BEGIN:VEVENT\r\nUID:serie\r\nDTSTAMP:20250101T000000Z\r\n";
        for (const auto& l : lines) out += l + "\r\n";
        out += "END:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

std::string series_line(const RemoteEvent& e) {
    std::string out = e.summary + "|" + e.start.date_time.value_or(e.start.date.value_or("")) + "|" +
                      e.end.date_time.value_or(e.end.date.value_or(""));
    return e.status == "cancelled" ? out + "|cancelado" : out;
}

SysSeconds series_at(const std::string& rfc3339) { return *text::read_rfc3339(rfc3339); }

// A weekly meeting in Lisbon over the change to summer time (30 March
// 2025): five Tuesdays at 09:30, the second excluded, the fourth moved to
// Wednesday 14:00.
const Lines kWeekly = {"DTSTART;TZID=Europe/Lisbon:20250318T093000", "DTEND;TZID=Europe/Lisbon:20250318T103000",
                       "RRULE:FREQ=WEEKLY;COUNT=5", "EXDATE;TZID=Europe/Lisbon:20250325T093000",
                       "SUMMARY:Reunião semanal"};
const Lines kMoved = {"RECURRENCE-ID;TZID=Europe/Lisbon:20250408T093000", "DTSTART;TZID=Europe/Lisbon:20250409T140000",
                      "DTEND;TZID=Europe/Lisbon:20250409T150000", "SUMMARY:Reunião semanal (adiada)"};
const Lines kWeeklyInstances = {"Reunião semanal|2025-03-18T09:30:00Z|2025-03-18T10:30:00Z",
                                "Reunião semanal|2025-04-01T08:30:00Z|2025-04-01T09:30:00Z",
                                "Reunião semanal (adiada)|2025-04-09T13:00:00Z|2025-04-09T14:00:00Z",
                                "Reunião semanal|2025-04-15T08:30:00Z|2025-04-15T09:30:00Z"};

TEST(IcsSeries, InstancesInTheWindow) {
    struct Case {
        const char* name;
        std::vector<Lines> events;
        std::string from, to;
        std::optional<Lines> want;  // none: no series
        std::size_t max_instances = 5000;
    };
    const Case cases[] = {
        {"weekly across a change of summer time, one excluded, one moved",
         {kWeekly, kMoved},
         "2025-03-01T03:00:00Z",
         "2025-05-01T03:00:00Z",
         kWeeklyInstances},
        {"only what touches the window",
         {kWeekly, kMoved},
         "2025-04-01T09:00:00Z",
         "2025-04-09T13:30:00Z",
         Lines{kWeeklyInstances[1], kWeeklyInstances[2]}},
        {"the override comes in the window its new time is in",
         {kWeekly, kMoved},
         "2025-04-08T00:00:00Z",
         "2025-04-09T00:00:00Z",
         Lines{}},
        {"an override that ends before it starts lasts as the series",
         {kWeekly,
          {"RECURRENCE-ID;TZID=Europe/Lisbon:20250408T093000", "DTSTART;TZID=Europe/Lisbon:20250409T140000",
           "DTEND;TZID=Europe/Lisbon:20250318T103000", "SUMMARY:Adiada"}},
         "2025-04-09T00:00:00Z",
         "2025-04-10T00:00:00Z",
         Lines{"Adiada|2025-04-09T13:00:00Z|2025-04-09T14:00:00Z"}},
        {"a cancelled instance replaces its occurrence",
         {kWeekly,
          {"RECURRENCE-ID;TZID=Europe/Lisbon:20250401T093000", "DTSTART;TZID=Europe/Lisbon:20250401T093000",
           "STATUS:CANCELLED", "SUMMARY:Reunião semanal"}},
         "2025-03-31T00:00:00Z",
         "2025-04-02T00:00:00Z",
         Lines{"Reunião semanal|2025-04-01T08:30:00Z|2025-04-01T08:30:00Z|cancelado"}},
        // libical compares UNTIL with clock times: 10:00 in Berlin is after
        // 09:00, yet 09:00Z is the last occurrence itself.
        {"a UTC UNTIL east of UTC keeps the last occurrence",
         {{"DTSTART;TZID=Europe/Berlin:20250106T100000", "DTEND;TZID=Europe/Berlin:20250106T110000",
           "RRULE:FREQ=DAILY;UNTIL=20250108T090000Z", "SUMMARY:Diária"}},
         "2025-01-01T00:00:00Z",
         "2025-02-01T00:00:00Z",
         Lines{"Diária|2025-01-06T09:00:00Z|2025-01-06T10:00:00Z", "Diária|2025-01-07T09:00:00Z|2025-01-07T10:00:00Z",
               "Diária|2025-01-08T09:00:00Z|2025-01-08T10:00:00Z"}},
        {"a UTC UNTIL west of UTC stops at it",
         {{"DTSTART;TZID=America/New_York:20250106T200000", "DURATION:PT1H", "RRULE:FREQ=DAILY;UNTIL=20250108T010000Z",
           "SUMMARY:Noite"}},
         "2025-01-01T00:00:00Z",
         "2025-02-01T00:00:00Z",
         Lines{"Noite|2025-01-07T01:00:00Z|2025-01-07T02:00:00Z", "Noite|2025-01-08T01:00:00Z|2025-01-08T02:00:00Z"}},
        {"floating times on the user's clock",
         {{"DTSTART:20261228T080000", "DTEND:20261228T090000", "RRULE:FREQ=DAILY;COUNT=3", "SUMMARY:Flutuante"}},
         "2026-12-01T00:00:00Z",
         "2027-01-01T00:00:00Z",
         Lines{"Flutuante|2026-12-28T11:00:00Z|2026-12-28T12:00:00Z",
               "Flutuante|2026-12-29T11:00:00Z|2026-12-29T12:00:00Z",
               "Flutuante|2026-12-30T11:00:00Z|2026-12-30T12:00:00Z"}},
        {"all-day, yearly, with an extra date",
         {{"DTSTART;VALUE=DATE:20250314", "DTEND;VALUE=DATE:20250316", "RRULE:FREQ=YEARLY", "RDATE;VALUE=DATE:20250320",
           "SUMMARY:Feriado"}},
         "2025-03-01T03:00:00Z",
         "2026-04-01T03:00:00Z",
         Lines{"Feriado|2025-03-14|2025-03-16", "Feriado|2025-03-20|2025-03-22", "Feriado|2026-03-14|2026-03-16"}},
        {"dates only in RDATE, one of them a period",
         {{"DTSTART:20250502T120000Z", "DTEND:20250502T123000Z",
           "RDATE:20250509T120000Z,20250516T120000Z/20250516T180000Z", "SUMMARY:Avulsa"}},
         "2025-05-05T00:00:00Z",
         "2025-06-01T00:00:00Z",
         Lines{"Avulsa|2025-05-09T12:00:00Z|2025-05-09T12:30:00Z", "Avulsa|2025-05-16T12:00:00Z|2025-05-16T12:30:00Z"}},
        {"years after the start, without COUNT",
         {{"DTSTART;TZID=America/New_York:20100104T090000", "DTEND;TZID=America/New_York:20100104T093000",
           "RRULE:FREQ=WEEKLY;BYDAY=MO", "SUMMARY:Segunda"}},
         "2026-07-01T00:00:00Z",
         "2026-07-15T00:00:00Z",
         Lines{"Segunda|2026-07-06T13:00:00Z|2026-07-06T13:30:00Z",
               "Segunda|2026-07-13T13:00:00Z|2026-07-13T13:30:00Z"}},
        {"no more than asked for",
         {{"DTSTART:20250601T000000Z", "RRULE:FREQ=MINUTELY", "SUMMARY:Minuto"}},
         "2025-06-01T00:00:00Z",
         "2025-06-02T00:00:00Z",
         Lines{"Minuto|2025-06-01T00:00:00Z|2025-06-01T00:00:00Z", "Minuto|2025-06-01T00:01:00Z|2025-06-01T00:01:00Z"},
         2},
        {"a rule that would take years to reach the window",
         {{"DTSTART:20250101T000000Z", "RRULE:FREQ=SECONDLY;COUNT=1000000000", "SUMMARY:Segundo"}},
         "2025-06-01T00:00:00Z",
         "2025-06-02T00:00:00Z",
         Lines{}},
        {"an unreadable rule leaves the first occurrence",
         {{"DTSTART:20250601T100000Z", "DURATION:PT1H", "RRULE:FREQ=AS-VEZES", "SUMMARY:Estranha"}},
         "2025-06-01T00:00:00Z",
         "2025-07-01T00:00:00Z",
         Lines{"Estranha|2025-06-01T10:00:00Z|2025-06-01T11:00:00Z"}},
        {"no series",
         {{"DTSTART:20250601T100000Z", "SUMMARY:Uma vez"}},
         "2025-06-01T00:00:00Z",
         "2025-07-01T00:00:00Z",
         std::nullopt},
        {"only overrides", {kMoved}, "2025-03-01T00:00:00Z", "2025-05-01T00:00:00Z", std::nullopt},
    };
    test::ScopedEnv tz("TZ", "America/Sao_Paulo");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = expand_ics_series("/e/serie.ics", series_ics(c.events), series_at(c.from), series_at(c.to),
                                     c.max_instances);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        Lines lines;
        for (const auto& e : *got) {
            EXPECT_EQ(e.id, "/e/serie.ics");
            lines.push_back(series_line(e));
        }
        EXPECT_EQ(lines, *c.want);
    }
}

std::string series_member(const std::string& href, const std::string& data) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><c:calendar-data>" + data +
           "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

std::string series_multistatus(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = R"(<d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
    for (const auto& [href, data] : members) out += series_member(href, data);
    return out + "</d:multistatus>";
}

// A server's answers to the view's calendar-query, with the expansion asked
// and without it; each request's body is kept.
TEST(CalDavViewSeries, ServersThatFailOnTheExpansion) {
    const std::string dir = "/calendar/dav/c/events/";
    const std::string once = series_ics({{"DTSTART:20250320T120000Z", "DTEND:20250320T130000Z", "SUMMARY:Uma vez"}});
    const std::string stored = series_ics({kWeekly, kMoved});
    // The series expanded as one server does it: every instance keeps the
    // main event's DTEND, and the excluded one is there.
    std::vector<Lines> misexpanded;
    for (const char* day : {"20250318", "20250325", "20250401", "20250408", "20250415"})
        misexpanded.push_back({"RECURRENCE-ID;TZID=Europe/Lisbon:" + std::string(day) + "T093000",
                               "DTSTART;TZID=Europe/Lisbon:" + std::string(day) + "T093000",
                               "DTEND;TZID=Europe/Lisbon:20250318T103000", "SUMMARY:Reunião semanal"});
    const std::string wrong = series_ics(misexpanded);
    const Lines want = {"Uma vez|2025-03-20T12:00:00Z|2025-03-20T13:00:00Z", kWeeklyInstances[0], kWeeklyInstances[1],
                        kWeeklyInstances[2], kWeeklyInstances[3]};
    const std::string kFailed = "O Google Agenda respondeu 500 Internal Server Error.";
    struct Case {
        const char* name;
        int expand_status;          // the answer to the query with the expansion
        bool expands_wrongly;       // 207 with the instances above
        int plain_status;           // the answer to the one without
        std::optional<Lines> want;  // none: kFailed
        std::size_t requests;
    };
    const Case cases[] = {
        {"500 to the expansion: asked again without it", 500, false, 207, want, 2},
        {"503 to the expansion", 503, false, 207, want, 2},
        {"500 to both", 500, false, 500, std::nullopt, 2},
        {"instances that end before they start: asked again without", 207, true, 207, want, 2},
        {"as stored, not expanded: expanded here at once", 207, false, 207, want, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeHttpServer server([&](const test::FakeRequest& r, test::FakeResponder& res) {
            const bool expand = r.body.find("<c:expand ") != std::string::npos;
            const int status = expand ? c.expand_status : c.plain_status;
            if (status != 207) return res.send(status, "<erro/>", {{"Content-Type", "text/html"}});
            res.send(207,
                     series_multistatus(
                         {{dir + "u.ics", once}, {dir + "s.ics", expand && c.expands_wrongly ? wrong : stored}}),
                     {{"Content-Type", "application/xml; charset=utf-8"}});
        });
        const auto conn = caldav_client_new(server.base_url(), "a@b.com", "segredo");
        auto got = caldav_events_in_range(conn, "c", "2025-03-01T00:00:00-03:00", "2025-05-01T00:00:00-03:00");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_NE(requests[0].body.find(R"(<c:expand start="20250301T030000Z" end="20250501T030000Z"/>)"),
                  std::string::npos);
        if (c.requests > 1) {
            EXPECT_EQ(requests[1].body.find("expand"), std::string::npos);
            EXPECT_NE(requests[1].body.find(R"(<c:time-range start="20250301T030000Z" end="20250501T030000Z"/>)"),
                      std::string::npos);
        }
        if (!c.want) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text, kFailed);
            continue;
        }
        ASSERT_TRUE(got) << got.error().text;
        Lines lines;
        for (const auto& e : *got) lines.push_back(series_line(e));
        EXPECT_EQ(lines, *c.want);
    }
}

// The view's events of calendar "c" on `server`, for a user in São Paulo,
// from 1 March 2025 to `time_max`; a failure as its text.
Lines sao_paulo_view(const test::FakeHttpServer& server, const std::string& time_max) {
    test::ScopedEnv tz("TZ", "America/Sao_Paulo");
    const auto conn = caldav_client_new(server.base_url(), "a@b.com", "segredo");
    auto got = caldav_events_in_range(conn, "c", "2025-03-01T00:00:00-03:00", time_max);
    if (!got) return {got.error().text};
    Lines lines;
    for (const auto& e : *got) lines.push_back(series_line(e));
    return lines;
}

// A server that expands a series its own way: every instance a VEVENT, but
// the first without RECURRENCE-ID (which RFC 4791 does not ask of one).
TEST(CalDavViewSeries, AnExpandedAnswerHoldsInstancesOnly) {
    const std::string dir = "/calendar/dav/c/events/";
    const std::string once = series_ics({{"DTSTART:20250320T120000Z", "DTEND:20250320T130000Z", "SUMMARY:Uma vez"}});
    const std::string stored = series_ics(
        {{"DTSTART;VALUE=DATE:20250303", "DTEND;VALUE=DATE:20250304", "RRULE:FREQ=WEEKLY;COUNT=6", "SUMMARY:Plantão"}});
    std::vector<Lines> instances;
    Lines want = {"Uma vez|2025-03-20T12:00:00Z|2025-03-20T13:00:00Z"};
    for (const auto& [day, next] : {std::pair<std::string, std::string>{"20250303", "20250304"},
                                    {"20250310", "20250311"},
                                    {"20250317", "20250318"},
                                    {"20250324", "20250325"},
                                    {"20250331", "20250401"},
                                    {"20250407", "20250408"}}) {
        Lines lines = {"DTSTART;VALUE=DATE:" + day, "DTEND;VALUE=DATE:" + next, "SUMMARY:Plantão"};
        if (!instances.empty()) lines.insert(lines.begin(), "RECURRENCE-ID;VALUE=DATE:" + day);
        instances.push_back(lines);
        auto dashed = [](const std::string& d) { return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6); };
        want.push_back("Plantão|" + dashed(day) + "|" + dashed(next));
    }
    const std::string expanded = series_ics(instances);
    test::FakeHttpServer server([&](const test::FakeRequest& r, test::FakeResponder& res) {
        const bool expand = r.body.find("<c:expand ") != std::string::npos;
        res.send(207, series_multistatus({{dir + "u.ics", once}, {dir + "s.ics", expand ? expanded : stored}}),
                 {{"Content-Type", "application/xml; charset=utf-8"}});
    });
    EXPECT_EQ(sao_paulo_view(server, "2025-05-01T00:00:00-03:00"), want);
    EXPECT_EQ(server.requests().size(), 1u);
}

// The UTC offset a fake server reads floating times with: the one the
// query's CALDAV:timezone ends on, else none (UTC).
std::chrono::minutes fake_floating_offset(const std::string& body) {
    const std::size_t at = body.rfind("TZOFFSETTO:");
    if (body.find("<c:timezone>") == std::string::npos || at == std::string::npos) return {};
    const std::string v = body.substr(at + 11, 5);
    const int minutes = std::stoi(v.substr(1, 2)) * 60 + std::stoi(v.substr(3, 2));
    return std::chrono::minutes{v[0] == '-' ? -minutes : minutes};
}

// A floating time ("20250311T100000") placed at `offset` from UTC, as a
// server writes an expanded instance: in UTC.
std::string fake_utc(const std::string& floating, std::chrono::minutes offset) {
    const auto local = *read_basic_date_time(floating);
    return write_ics_utc(SysSeconds{local.time_since_epoch()} - offset);
}

// A server that expands floating times (a weekly class and a single
// appointment, clock times of whoever reads them) in the zone the query
// names, and as UTC when it names none: the view's query names the user's.
TEST(CalDavViewSeries, FloatingTimesAreTheUsersClockTimes) {
    const std::string dir = "/calendar/dav/c/events/";
    const std::string series =
        series_ics({{"DTSTART:20250311T100000", "DTEND:20250311T110000", "RRULE:FREQ=WEEKLY;COUNT=3", "SUMMARY:Aula"}});
    const std::string single = series_ics({{"DTSTART:20250320T090000", "DTEND:20250320T093000", "SUMMARY:Consulta"}});
    test::FakeHttpServer server([&](const test::FakeRequest& r, test::FakeResponder& res) {
        std::vector<std::pair<std::string, std::string>> members;
        if (r.body.find("<c:expand ") == std::string::npos) {
            members = {{dir + "s.ics", series}, {dir + "u.ics", single}};
        } else {
            const auto offset = fake_floating_offset(r.body);
            std::vector<Lines> instances;
            for (const char* day : {"20250311", "20250318", "20250325"})
                instances.push_back({"RECURRENCE-ID:" + fake_utc(std::string(day) + "T100000", offset),
                                     "DTSTART:" + fake_utc(std::string(day) + "T100000", offset),
                                     "DTEND:" + fake_utc(std::string(day) + "T110000", offset), "SUMMARY:Aula"});
            members = {
                {dir + "s.ics", series_ics(instances)},
                {dir + "u.ics", series_ics({{"DTSTART:" + fake_utc("20250320T090000", offset),
                                             "DTEND:" + fake_utc("20250320T093000", offset), "SUMMARY:Consulta"}})}};
        }
        res.send(207, series_multistatus(members), {{"Content-Type", "application/xml; charset=utf-8"}});
    });
    EXPECT_EQ(sao_paulo_view(server, "2025-04-01T00:00:00-03:00"),
              (Lines{"Aula|2025-03-11T13:00:00Z|2025-03-11T14:00:00Z", "Aula|2025-03-18T13:00:00Z|2025-03-18T14:00:00Z",
                     "Aula|2025-03-25T13:00:00Z|2025-03-25T14:00:00Z",
                     "Consulta|2025-03-20T12:00:00Z|2025-03-20T12:30:00Z"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("<c:timezone>BEGIN:VCALENDAR&#13;\n"), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[0].body.find("TZID:America/Sao_Paulo&#13;\n"), std::string::npos);
}

// A zone as the VTIMEZONE of a span: one observance per offset period that
// touches it, the first from the span's start.
TEST(ZoneVtimezone, ObservancesOfASpan) {
    struct Case {
        const char* zone;
        std::string from, to;
        Lines observances;  // "KIND DTSTART FROM TO NAME"
    };
    const Case cases[] = {
        {"America/Sao_Paulo",
         "2025-03-01T00:00:00Z",
         "2025-04-01T00:00:00Z",
         {"STANDARD 20250228T210000 -0300 -0300 -03"}},
        {"Europe/Lisbon",
         "2025-03-01T00:00:00Z",
         "2025-11-01T00:00:00Z",
         {"STANDARD 20250301T000000 +0000 +0000 WET", "DAYLIGHT 20250330T010000 +0000 +0100 WEST",
          "STANDARD 20251026T020000 +0100 +0000 WET"}},
        {"Europe/Lisbon",
         "2025-03-30T01:00:00Z",
         "2025-03-30T02:00:00Z",
         {"DAYLIGHT 20250330T020000 +0100 +0100 WEST"}},
        {"Asia/Kolkata", "1000-01-01T00:00:00Z", "1000-01-02T00:00:00Z", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.from);
        const std::string text = zone_vcalendar(*date::locate_zone(c.zone), series_at(c.from), series_at(c.to));
        EXPECT_TRUE(
            text.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Kelo//Kelo Client//PT\r\n"
                             "BEGIN:VTIMEZONE\r\nTZID:" +
                             std::string(c.zone) + "\r\n"))
            << text;
        EXPECT_TRUE(text.ends_with("END:VTIMEZONE\r\nEND:VCALENDAR\r\n"));
        Lines got;
        std::string kind, line;
        std::map<std::string, std::string> props;
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            line = text.substr(at, end - at);
            const auto colon = line.find(':');
            const std::string name = line.substr(0, colon), value = line.substr(colon + 1);
            if (name == "BEGIN" && (value == "STANDARD" || value == "DAYLIGHT")) {
                kind = value;
                props.clear();
            } else if (name == "END" && value == kind) {
                got.push_back(kind + " " + props["DTSTART"] + " " + props["TZOFFSETFROM"] + " " + props["TZOFFSETTO"] +
                              " " + props["TZNAME"]);
                kind.clear();
            } else if (!kind.empty()) {
                props[name] = value;
            }
        }
        if (std::string(c.zone) == "Asia/Kolkata") {
            // Before 1601 the span starts at 1601.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_TRUE(got[0].starts_with("STANDARD 16010101T")) << got[0];
        } else {
            EXPECT_EQ(got, c.observances);
        }
    }
    // A span of centuries stays within kMaxWrittenObservances.
    const std::string long_span = zone_vcalendar(*date::locate_zone("Europe/Lisbon"), series_at("1601-01-01T00:00:00Z"),
                                                 series_at("9000-01-01T00:00:00Z"));
    std::size_t count = 0;
    for (std::size_t at = long_span.find("TZOFFSETTO:"); at != std::string::npos;
         at = long_span.find("TZOFFSETTO:", at + 1))
        ++count;
    EXPECT_GT(count, 2u);
    EXPECT_LE(count, kMaxWrittenObservances);
}

}  // namespace
}  // namespace kelo::calendar
