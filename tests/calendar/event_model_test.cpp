// The conversions between back-end events and remote events, and the
// date-time reader under them.
#include "calendar/event_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace kelo::calendar {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::milliseconds;

// 2024-06-10 15:30:00.250 UTC: the fallback "now" of every case.
const EventInstant kNow = {SysSeconds{date::sys_days{date::year{2024} / 6 / 10}} + hours{15} + std::chrono::minutes{30},
                           milliseconds{250}};

TEST(EventModel, ParseEventTimeKeepsFractions) {
    struct Case {
        const char* text;
        std::optional<std::string> want;  // as written for Google
    };
    const Case cases[] = {
        {"   ", std::nullopt},
        {"2024-05-01", "2024-05-01T00:00:00+00:00"},
        {"2024-05-01T10:00:00-03:00", "2024-05-01T13:00:00+00:00"},
        {"2024-05-01T13:00:00.123Z", "2024-05-01T13:00:00.123+00:00"},
        {"2024-05-01T13:00:00.1234567Z", "2024-05-01T13:00:00.123456700+00:00"},
        {"2024-05-01T13:00:00.000002Z", "2024-05-01T13:00:00.000002+00:00"},
        {"2024-05-01T10:00", "2024-05-01T10:00:00+00:00"},
        {"2024-05-01T10:00:00.000", "2024-05-01T00:00:00+00:00"},
        {"01/05/2024", std::nullopt},
        {"2024-05-0\xc3\xa9", std::nullopt},  // the tenth byte cuts a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_event_time(c.text);
        ASSERT_EQ(t.has_value(), c.want.has_value());
        if (t) {
            EXPECT_EQ(write_rfc3339_utc(t->seconds, t->fraction), *c.want);
        }
    }
    // Last-change texts that differ only in their fractions are not the same instant.
    EXPECT_LT(*parse_event_time("2024-05-01T13:00:00.100Z"), *parse_event_time("2024-05-01T13:00:00.200Z"));
}

TEST(EventModel, GoogleEventJson) {
    struct Case {
        const char* name;
        bool all_day;
        const char* start;
        const char* end;
        json want_start, want_end;
    };
    auto day = [](const char* d) { return json{{"date", d}}; };
    auto at = [](const char* t) { return json{{"dateTime", t}}; };
    const Case cases[] = {
        {"all-day, three days", true, "2024-05-01T00:00:00Z", "2024-05-03T00:00:00Z", day("2024-05-01"),
         day("2024-05-04")},
        {"all-day, end before start", true, "2024-05-05T00:00:00Z", "2024-05-01T00:00:00Z", day("2024-05-05"),
         day("2024-05-06")},
        {"all-day, start no date", true, "soon", "", day("2024-06-10"), day("2024-06-11")},
        {"timed, offset and fraction", false, "2024-05-01T10:00:00.5-03:00", "2024-05-01T14:00:00Z",
         at("2024-05-01T13:00:00.500+00:00"), at("2024-05-01T14:00:00+00:00")},
        {"timed, end equal to start", false, "2024-05-01T13:00:00Z", "2024-05-01T13:00:00Z",
         at("2024-05-01T13:00:00+00:00"), at("2024-05-01T14:00:00+00:00")},
        {"timed, end before start", false, "2024-05-01T13:00:00Z", "2024-05-01T12:00:00Z",
         at("2024-05-01T13:00:00+00:00"), at("2024-05-01T14:00:00+00:00")},
        {"timed, nothing readable", false, "amanhã", "", at("2024-06-10T15:30:00.250+00:00"),
         at("2024-06-10T16:30:00.250+00:00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeloEvent e;
        e.id = "ev1";
        e.name = "Reunião";
        e.all_day = c.all_day;
        e.start = c.start;
        e.end = c.end;
        const json want = {{"summary", "Reunião"},
                           {"description", ""},
                           {"start", c.want_start},
                           {"end", c.want_end},
                           {"extendedProperties", {{"private", {{"keloEventId", "ev1"}}}}}};
        EXPECT_EQ(google_event_json(e, kNow), want);
    }
}

TEST(EventModel, KeloEventObjectAndRoundTrip) {
    RemoteEvent remote;
    remote.description = "pauta";
    remote.start.date = "2024-05-01";
    remote.end.date = "2024-05-04";
    const json kept = {{"start", "old"},         {"end", "old"},       {"all_day", false},
                       {"description", "antes"}, {"color", "#ff0000"}, {"reminders", {10, 30}}};
    const json times = {{"start", "2024-05-01T00:00:00Z"},
                        {"end", "2024-05-03T00:00:00Z"},
                        {"all_day", true},
                        {"description", "pauta"}};
    struct Case {
        const char* name;
        std::optional<json> document;
        json want;
    };
    json with_members = kept;
    with_members.update(times);
    const Case cases[] = {
        {"no document", std::nullopt, times},
        {"event not an object", json{{"event", "x"}, {"name", "n"}}, times},
        {"members of the event survive", json{{"event", kept}, {"name", "n"}}, with_members},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelo_event_object(c.document ? &*c.document : nullptr, remote, kNow), c.want);
    }

    // Back end to Google and back: the same days.
    KeloEvent e;
    e.id = "ev1";
    e.all_day = true;
    e.start = "2024-05-01T00:00:00Z";
    e.end = "2024-05-03T00:00:00Z";
    json g = google_event_json(e, kNow);
    RemoteEvent back;
    back.start.date = g["start"]["date"].get<std::string>();
    back.end.date = g["end"]["date"].get<std::string>();
    EXPECT_EQ(remote_event_times(back, kNow), (KeloEventTimes{e.start, e.end, true}));
}

}  // namespace
}  // namespace kelo::calendar
