// The iCalendar reader and writer on files that other programs wrote: the
// test data Debian ships with two iCalendar libraries (python3-icalendar and
// evolution-data-server-tests, installed by scripts/bootstrap), and the
// examples of RFC 5545. The tests of the files skip without those packages.
#include "calendar/ics_lines.h"
#include "calendar/ics_reader.h"
#include "calendar/ics_writer.h"
#include "calendar/time_text.h"
#include "calendar/vtimezone.h"
#include "calendar/zone_names.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelo::calendar {
namespace {

namespace fs = std::filesystem;

const fs::path kPythonData = "/usr/lib/python3/dist-packages/icalendar/tests";
const fs::path kEdsData = "/usr/libexec/evolution-data-server/installed-tests/components";
constexpr const char* kNoData =
    "the iCalendar test data of python3-icalendar and evolution-data-server-tests is not installed "
    "(scripts/bootstrap installs it)";

bool have_data() { return fs::is_directory(kPythonData) && fs::is_directory(kEdsData); }

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<fs::path> every_ics_file() {
    std::vector<fs::path> out;
    for (const auto& dir : {kPythonData, kEdsData})
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == ".ics") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string when_text(const EventTime& t) { return t.date.value_or(t.date_time.value_or("")); }

bool readable(const EventTime& t) {
    if (t.date) return !t.date_time && read_day(*t.date).has_value();
    return t.date_time && text::read_rfc3339(*t.date_time).has_value();
}

// The event object the calendar core would build from a read event.
nlohmann::json event_object(const RemoteEvent& e) {
    auto when = [](const EventTime& t) {
        nlohmann::json j = nlohmann::json::object();
        if (t.date) j["date"] = *t.date;
        if (t.date_time) j["dateTime"] = *t.date_time;
        return j;
    };
    return {{"summary", e.summary}, {"description", e.description}, {"start", when(e.start)}, {"end", when(e.end)}};
}

struct KnownEvent {
    fs::path dir;
    std::string file;
    std::string start, end;  // a day for an all-day event, else the UTC instant
    bool all_day;
    std::string summary, location, description_start;
};

TEST(IcsRealFiles, KnownEvents) {
    if (!have_data()) GTEST_SKIP() << kNoData;
    const KnownEvent cases[] = {
        // Non-ASCII UTF-8 in the summary, the location and the calendar's own properties.
        {kPythonData, "encoding.ics", "2010-10-10T10:00:00Z", "2010-10-10T12:00:00Z", false,
         "Non-ASCII Test: \u00c4\u00d6\u00dc \u00e4\u00f6\u00fc \u20ac", "Tribstr\u00fcl",
         "icalendar should be able to handle non-ascii: \u20ac\u00e4\u00fc\u00f6\u00c4\u00dc\u00d6."},
        // Windows zone names, quoted, with a VTIMEZONE of their own.
        {kPythonData, "timezone_same_start.ics", "2017-02-24T20:00:00Z", "2017-02-24T20:30:00Z", false, "Test 4", "",
         ""},
        {kPythonData, "timezone_same_start_and_offset.ics", "2017-02-24T03:00:00Z", "2017-02-24T03:30:00Z", false,
         "this is an event", "", ""},
        // A vendor prefix before the zone name.
        {kEdsData, "event-7.ics", "2017-02-21T18:50:00Z", "2017-02-21T19:50:00Z", false, "With attachment", "", ""},
        // Zones known only from the file's VTIMEZONE. Both files give DTSTART
        // twice; the later one is read.
        {kPythonData, "america_new_york.ics", "2014-08-29T14:00:00Z", "2014-08-29T14:00:00Z", false,
         "an event with a custom tz name", "", ""},
        {kPythonData, "pacific_fiji.ics", "2014-08-28T22:00:00Z", "2014-08-28T22:00:00Z", false,
         "an event with a custom tz name", "", ""},
        // "SUMMARY=testevent" is no property.
        {kPythonData, "timezone_rdate.ics", "2012-02-13T09:00:00Z", "2012-02-13T09:00:00Z", false, "", "", ""},
        {kPythonData, "timezoned.ics", "2012-02-13T09:00:00Z", "2012-02-17T17:00:00Z", false, "artsprint 2012",
         "aka bild, wien", "sprinting at the artsprint"},
        {kPythonData, "x_location.ics", "2016-10-28T12:00:00Z", "2016-10-28T12:30:00Z", false, "Daily Sync",
         "Roadstar 16\n12764 Happyville\nDenmark", "Some Description"},
        // The first of three events; its end crosses midnight in UTC.
        {kPythonData, "issue_53_parsing_failure.ics", "2012-07-12T22:30:00Z", "2012-07-13T01:30:00Z", false,
         "DevOps DC Meetup", "Fathom Creative, Inc. (1333 14th Street Northwest, Washington", "DevOpsDC"},
        // Every line folded, with empty lines before the continuations; two
        // calendars in one file.
        {kPythonData, "multiple.ics", "2003-12-25", "2003-12-26", true, "Christmas Day", "", ""},
        {kEdsData, "event-2.ics", "2017-01-03T08:00:00Z", "2017-01-03T08:30:00Z", false, "First working day", "",
         "Multiline\ndescription text"},
        // Recurring masters read as their first occurrence.
        {kEdsData, "invite-5.ics", "2018-04-25", "2018-04-26", true, "Recurring invite", "", ""},
        {kEdsData, "event-6.ics", "2017-02-21T18:49:00Z", "2017-02-21T19:49:00Z", false,
         "Recurring with detached instance", "", ""},
        {kPythonData, "recurrence.ics", "1996-04-01T01:00:00Z", "1996-04-01T02:00:00Z", false,
         "A recurring event with exdates", "", ""},
        // Ends from DURATION, from nothing, and a floating time read as UTC.
        {kEdsData, "event-3.ics", "2017-01-04T10:00:00Z", "2017-01-04T10:15:00Z", false, "Lunch prepare", "Kitchen",
         ""},
        {kEdsData, "event-0.ics", "2017-02-09T01:30:00Z", "2017-02-09T01:30:00Z", false, "Zero length", "",
         "No DTEND/DUE properties"},
        {kEdsData, "event-8.ics", "2017-02-25T16:00:00Z", "2017-02-25T16:05:00Z", false, "Meet Alice (Floating time)",
         "", ""},
    };
    for (const auto& c : cases) {
        auto e = parse_ics_events("/cal/" + c.file, file_text(c.dir / c.file));
        ASSERT_TRUE(e) << c.file;
        EXPECT_EQ(when_text(e->start), c.start) << c.file;
        EXPECT_EQ(when_text(e->end), c.end) << c.file;
        EXPECT_EQ(e->start.date.has_value(), c.all_day) << c.file;
        EXPECT_EQ(e->summary, c.summary) << c.file;
        EXPECT_TRUE(e->location.starts_with(c.location)) << c.file << ": " << e->location;
        EXPECT_TRUE(e->description.starts_with(c.description_start)) << c.file << ": " << e->description;
        EXPECT_EQ(e->kelo_event_id, std::nullopt) << c.file;
        EXPECT_EQ(e->status, "confirmed") << c.file;
    }
}

TEST(IcsRealFiles, FilesWithoutAMainEvent) {
    if (!have_data()) GTEST_SKIP() << kNoData;
    struct Case {
        fs::path dir;
        std::string file;
        std::vector<std::string> instance_starts;
    };
    const Case cases[] = {
        {kEdsData, "event-6-a.ics", {"2017-02-25T20:00:00Z"}},
        {kEdsData, "invite-7.ics", {"2018-05-02T13:00:00Z", "2018-05-09T14:00:00Z"}},
        {kEdsData, "task-1.ics", {}},
        {kPythonData, "time.ics", {}},
    };
    for (const auto& c : cases) {
        const std::string text = file_text(c.dir / c.file);
        auto e = parse_ics_events("h", text);
        ASSERT_FALSE(e) << c.file;
        EXPECT_EQ(e.error(), IcsReadError::NoEvent) << c.file;
        std::vector<std::string> starts;
        for (const auto& i : parse_ics_instances("h", text)) starts.push_back(when_text(i.start));
        EXPECT_EQ(starts, c.instance_starts) << c.file;
    }
    // The master and its detached instance in one resource, as a CalDAV
    // server stores them, the instance first.
    const std::string both = "BEGIN:VCALENDAR\r\n" + file_text(kEdsData / "event-6-a.ics") +
                             file_text(kEdsData / "event-6.ics") + "END:VCALENDAR\r\n";
    auto master = parse_ics_events("h", both);
    ASSERT_TRUE(master);
    EXPECT_EQ(master->summary, "Recurring with detached instance");
    EXPECT_EQ(master->start.date_time, "2017-02-21T18:49:00Z");
    EXPECT_EQ(parse_ics_instances("h", both).size(), 2u);
}

// Every file: no crash, an event or a typed error, readable times, and what
// the writer makes of a read event reads back as that event.
TEST(IcsRealFiles, EveryFileReadsAndWritesBack) {
    if (!have_data()) GTEST_SKIP() << kNoData;
    const auto files = every_ics_file();
    ASSERT_GE(files.size(), 30u);
    std::size_t events = 0;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        const std::string text = file_text(path);
        for (const auto& i : parse_ics_instances(name, text)) EXPECT_TRUE(readable(i.start)) << name;
        auto e = parse_ics_events(name, text);
        if (!e) {
            EXPECT_TRUE(e.error() == IcsReadError::NoEvent || e.error() == IcsReadError::NoStart) << name;
            continue;
        }
        ++events;
        EXPECT_TRUE(readable(e->start)) << name;
        EXPECT_TRUE(readable(e->end)) << name;

        // The writer drops a description of blanks only.
        RemoteEvent owned = *e;
        if (text::trim_ascii(owned.description).empty()) owned.description.clear();
        const auto object = event_object(*e);

        auto created = parse_ics_events(name, write_vcalendar("uid", object, SysSeconds{}));
        ASSERT_TRUE(created) << name;
        EXPECT_EQ(created->summary, owned.summary) << name;
        EXPECT_EQ(created->description, owned.description) << name;
        EXPECT_EQ(created->start, owned.start) << name;
        EXPECT_EQ(created->end, owned.end) << name;
        EXPECT_EQ(created->kelo_event_id, owned.kelo_event_id) << name;

        // Patched in place, everything else of the file stays.
        auto patched = parse_ics_events(name, patch_ics_event(text, object));
        ASSERT_TRUE(patched) << name;
        EXPECT_EQ(*patched, owned) << name;
    }
    EXPECT_GE(events, 20u);
}

// The VTIMEZONEs of the files against the system's zone database, for the
// years each describes correctly (the files' Fiji rules predate later
// changes, and the European ones start in 1996).
TEST(IcsRealFiles, OwnZonesMatchTheSystemDatabase) {
    if (!have_data()) GTEST_SKIP() << kNoData;
    struct Case {
        std::string file, tzid, iana;
        int first_year, last_year;
    };
    const Case cases[] = {
        {"america_new_york.ics", "custom_America/New_York", "America/New_York", 1968, 2024},
        {"pacific_fiji.ics", "custom_Pacific/Fiji", "Pacific/Fiji", 1999, 2013},
        // Its September rule ends with COUNT=15, in 1995.
        {"timezone_rdate.ics", "posix/Europe/Vaduz", "Europe/Vaduz", 1982, 2024},
        {"x_location.ics", "Europe/Zurich", "Europe/Zurich", 1996, 2024},
        {"timezone_same_start.ics", "Pacific Standard Time", "America/Los_Angeles", 2007, 2024},
    };
    for (const auto& c : cases) {
        const IcsZones zones = read_vtimezones(unfold_ics_lines(file_text(kPythonData / c.file)));
        auto own = zones.find(c.tzid);
        ASSERT_NE(own, zones.end()) << c.file;
        const auto* system = tzdb_zone(c.iana);
        ASSERT_NE(system, nullptr) << c.iana;
        const LocalSeconds last{date::local_days{date::year{c.last_year + 1} / 1 / 1}};
        int wrong = 0;
        // Every 25 hours and 7 minutes: each hour of the day in turn.
        for (LocalSeconds t{date::local_days{date::year{c.first_year} / 1 / 1}}; t < last;
             t += std::chrono::minutes{25 * 60 + 7}) {
            const SysSeconds want = SysSeconds{t.time_since_epoch()} - system->get_info(t).first.offset;
            const auto got = own->second.to_utc(t);
            if (got != want && wrong++ < 3)
                ADD_FAILURE() << c.file << " " << date::format("%F %T", t) << ": "
                              << (got ? write_utc(*got) : std::string("none")) << " != " << write_utc(want);
        }
        EXPECT_EQ(wrong, 0) << c.file;
    }
}

// A COUNT ends a rule of a VTIMEZONE: after its last onset the zone keeps
// the other rule's offset.
TEST(IcsZonesCount, EndsTheRule) {
    const IcsZones zones = read_vtimezones(
        unfold_ics_lines("BEGIN:VTIMEZONE\nTZID:Vaduz\nBEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
                         "DTSTART:19810329T020000\nRRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\nEND:DAYLIGHT\n"
                         "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:19810927T030000\n"
                         "RRULE:FREQ=YEARLY;COUNT=15;BYDAY=-1SU;BYMONTH=9\nEND:STANDARD\n"
                         "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:19961027T030000\n"
                         "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nEND:VTIMEZONE\n"));
    const IcsZone& z = zones.at("Vaduz");
    const std::pair<std::string, std::string> cases[] = {
        {"19951010T120000", "1995-10-10T11:00:00Z"},  // the 15th September onset was before
        {"19961010T120000", "1996-10-10T10:00:00Z"},  // no 16th
        {"20241010T120000", "2024-10-10T10:00:00Z"},
    };
    for (const auto& [local, utc] : cases) EXPECT_EQ(write_utc(*z.to_utc(*read_basic_date_time(local))), utc) << local;
}

std::string vevent(const std::vector<std::string>& lines) {
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Teste//PT\r\nBEGIN:VEVENT\r\n";
    for (const auto& l : lines) out += l + "\r\n";
    return out + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// The VEVENT examples of RFC 5545, section 3.6.1.
TEST(IcsRfcExamples, Events) {
    struct Case {
        std::vector<std::string> lines;
        std::string summary, start, end;
    };
    const Case cases[] = {
        {{"UID:19970901T130000Z-123401@example.com", "DTSTAMP:19970901T130000Z", "DTSTART:19970903T163000Z",
          "DTEND:19970903T190000Z", "SUMMARY:Annual Employee Review", "CLASS:PRIVATE",
          "CATEGORIES:BUSINESS,HUMAN RESOURCES"},
         "Annual Employee Review",
         "1997-09-03T16:30:00Z",
         "1997-09-03T19:00:00Z"},
        {{"UID:19970901T130000Z-123402@example.com", "DTSTAMP:19970901T130000Z", "DTSTART:19970401T163000Z",
          "DTEND:19970402T010000Z", "SUMMARY:Laurel is in sensitivity awareness class.", "CLASS:PUBLIC",
          "CATEGORIES:BUSINESS,HUMAN RESOURCES", "TRANSP:TRANSPARENT"},
         "Laurel is in sensitivity awareness class.",
         "1997-04-01T16:30:00Z",
         "1997-04-02T01:00:00Z"},
        {{"UID:19970901T130000Z-123403@example.com", "DTSTAMP:19970901T130000Z", "DTSTART;VALUE=DATE:19971102",
          "SUMMARY:Our Blissful Anniversary", "TRANSP:TRANSPARENT", "CLASS:CONFIDENTIAL",
          "CATEGORIES:ANNIVERSARY,PERSONAL,SPECIAL OCCASION", "RRULE:FREQ=YEARLY"},
         "Our Blissful Anniversary",
         "1997-11-02",
         "1997-11-03"},
        {{"UID:20070423T123432Z-541111@example.com", "DTSTAMP:20070423T123432Z", "DTSTART;VALUE=DATE:20070628",
          "DTEND;VALUE=DATE:20070709", "SUMMARY:Festival International de Jazz de Montreal", "TRANSP:TRANSPARENT"},
         "Festival International de Jazz de Montreal",
         "2007-06-28",
         "2007-07-09"},
    };
    for (const auto& c : cases) {
        auto e = parse_ics_events("h", vevent(c.lines));
        ASSERT_TRUE(e) << c.summary;
        EXPECT_EQ(e->summary, c.summary);
        EXPECT_EQ(when_text(e->start), c.start) << c.summary;
        EXPECT_EQ(when_text(e->end), c.end) << c.summary;
    }
}

// The DTSTART lines of the RRULE examples of RFC 5545, section 3.8.5.3, each
// with its rule: a series reads as its first occurrence, in New York time
// (EDT or EST as the examples say).
TEST(IcsRfcExamples, RecurrenceStarts) {
    struct Case {
        std::string local, rule, utc;
    };
    const Case cases[] = {
        {"19970902T090000", "FREQ=DAILY;COUNT=10", "1997-09-02T13:00:00Z"},
        {"19970902T090000", "FREQ=DAILY;UNTIL=19971224T000000Z", "1997-09-02T13:00:00Z"},
        {"19980101T090000", "FREQ=YEARLY;UNTIL=20000131T140000Z;BYMONTH=1;BYDAY=SU,MO,TU,WE,TH,FR,SA",
         "1998-01-01T14:00:00Z"},
        {"19970905T090000", "FREQ=MONTHLY;COUNT=10;BYDAY=1FR", "1997-09-05T13:00:00Z"},
        {"19970105T083000", "FREQ=YEARLY;INTERVAL=2;BYMONTH=1;BYDAY=SU;BYHOUR=8,9;BYMINUTE=30", "1997-01-05T13:30:00Z"},
        {"19970310T090000", "FREQ=YEARLY;INTERVAL=2;COUNT=10;BYMONTH=1,2,3", "1997-03-10T14:00:00Z"},
        {"19970313T090000", "FREQ=YEARLY;BYMONTH=3;BYDAY=TH", "1997-03-13T14:00:00Z"},
        {"19970512T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", "1997-05-12T13:00:00Z"},
        {"19961105T090000", "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
         "1996-11-05T14:00:00Z"},
        {"20070115T090000", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=5", "2007-01-15T14:00:00Z"},
        {"19970805T090000", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", "1997-08-05T13:00:00Z"},
    };
    for (const auto& c : cases) {
        auto e = parse_ics_events(
            "h", vevent({"UID:x", "DTSTART;TZID=America/New_York:" + c.local, "RRULE:" + c.rule, "SUMMARY:x"}));
        ASSERT_TRUE(e) << c.rule;
        EXPECT_EQ(e->start.date_time, c.utc) << c.rule;
        EXPECT_EQ(e->end, e->start) << c.rule;
    }
}

}  // namespace
}  // namespace kelo::calendar
