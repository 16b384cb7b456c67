// The iCalendar codec: content lines, values, reading resources as servers
// send them, and the writer's output read back by the reader.
#include "calendar/ics_lines.h"
#include "calendar/ics_reader.h"
#include "calendar/ics_series.h"
#include "calendar/ics_time.h"
#include "calendar/ics_writer.h"
#include "calendar/time_text.h"
#include "calendar/vtimezone.h"
#include "calendar/windows_zones.h"
#include "calendar/zone_names.h"
#include "fakes/scoped_env.h"
#include "text/rfc3339.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelo::calendar {
namespace {

using Lines = std::vector<std::string>;

// Joins the lines as given and does not fold them, so a test can pass lines of any length. A
// fixture that needs a fold writes the pieces as separate entries, the later one starting with its
// blank, as kOutlookEvent does for its SUMMARY.
std::string crlf(const Lines& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// Unfolding works on octets: a line break followed by one blank or tab is removed, whatever stands
// on either side. Both CR LF and bare LF end a line, and empty lines are dropped instead of being
// returned.
TEST(IcsLines, Unfolding) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // In the second case "a\n\tb\n c\n" loses each break with the one blank or tab after it, which
    // leaves "abc". A space that belongs to the text must therefore stand before the break or be a
    // second blank after it.
    const Case cases[] = {
        // An accented letter split across the fold comes back whole.
        {"SUMMARY:Reuni\xC3\r\n \xA3o de equipe\r\nEND:VEVENT\r\n", {"SUMMARY:Reunião de equipe", "END:VEVENT"}},
        {"DESCRIPTION:a\n\tb\n c\n", {"DESCRIPTION:abc"}},
        {"A:1\r\n\r\n\nB:2", {"A:1", "B:2"}},
        {" X:1\r\n Y", {" X:1Y"}},       // a first continuation keeps its blank
        {"A:1\rB:2\r\n", {"A:1\rB:2"}},  // a lone CR breaks no line
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(unfold_ics_lines(c.text), c.lines) << c.text;
}

// The property name and the parameter names come back in upper case, so callers can compare them
// directly. Parameter values lose their quotes but keep their case, which matters because zone
// names are matched by case.
TEST(IcsLines, SplittingProperties) {
    auto p = split_ics_property("dtStart;tzid=\"America/Sao_Paulo\";X-FLAG;VALUE=DATE-TIME:20240501T100000");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "DTSTART");
    // The parameters keep the order of the line. X-FLAG has no '=' and leaves no entry, so the
    // list holds two of the three.
    EXPECT_EQ(p->params, (std::vector<IcsParam>{{"TZID", "America/Sao_Paulo"}, {"VALUE", "DATE-TIME"}}));
    EXPECT_EQ(p->value, "20240501T100000");
    EXPECT_EQ(first_ics_param(p->params, "TZID"), "America/Sao_Paulo");

    EXPECT_EQ(split_ics_property("SUMMARY: a:b ")->value, " a:b ");  // value as written
    // Without a ':' there is no property at all, and the result is empty. The checks around this
    // one dereference without asking first because their lines do have a colon.
    EXPECT_FALSE(split_ics_property("no colon here"));
    // A ':' inside a quoted value still ends the name part.
    auto cut = split_ics_property("ATTENDEE;DELEGATED-FROM=\"mailto:x@y\":mailto:z@y");
    EXPECT_EQ(cut->params, (std::vector<IcsParam>{{"DELEGATED-FROM", "mailto"}}));
    EXPECT_EQ(cut->value, "x@y\":mailto:z@y");
    // All quotes around the value go, doubled ones too, while the name is raised to upper case as
    // in a whole property.
    EXPECT_EQ(split_ics_param("cn=\"\"Ana\"\""), (IcsParam{"CN", "Ana"}));
    // This helper only cuts the line at the first ';' or ':' and leaves the case as written,
    // unlike split_ics_property. A caller that compares the name has to ignore case itself.
    EXPECT_EQ(ics_line_name("dtStart;TZID=x:1"), "dtStart");
    EXPECT_EQ(ics_line_name("SUMMARY:a;b"), "SUMMARY");
    // With neither ';' nor ':' the whole line counts as the name, so there is no failure to
    // handle.
    EXPECT_EQ(ics_line_name("no colon"), "no colon");
}

// Escaping and unescaping are not exact inverses, hence the third column: a CR LF in the plain
// text is written as one \n escape and reads back as a bare LF.
TEST(IcsLines, TextEscapes) {
    struct Case {
        std::string plain, escaped, read_back;
    };
    const Case cases[] = {
        {"a, b; c\\d\nx", "a\\, b\\; c\\\\d\\nx", "a, b; c\\d\nx"},
        {"Sala 3\r\nandar 2", "Sala 3\\nandar 2", "Sala 3\nandar 2"},
        {"só texto", "só texto", "só texto"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_ics_text(c.plain), c.escaped);
        EXPECT_EQ(unescape_ics_text(c.escaped), c.read_back);
    }
    // A lone CR cannot start a line of its own in the output.
    EXPECT_EQ(escape_ics_text("a\rDTSTART:x"), "a\\nDTSTART:x");
    // The escape for a line break is read in either case, and a backslash at the very end, with
    // nothing to escape, is dropped.
    EXPECT_EQ(unescape_ics_text("a\\Nb\\"), "a\nb");
    // An id is written without text escapes, so control characters are removed outright: CR, LF,
    // DEL and the two-octet UTF-8 form of U+0085. What is left stays on one line, and BEGIN:VALARM
    // is just part of the id.
    EXPECT_EQ(ics_safe_id("id\r\nBEGIN:VALARM\x7f\xC2\x85"), "idBEGIN:VALARM");
}

TEST(IcsLines, FoldingCountsOctetsAndKeepsCharacters) {
    // 8 octets of name and 192 of text make 200. The first line takes 75; each later one spends an
    // octet on its leading blank, so the second carries 74 more and the third the last 51, which
    // gives 75, 75 and 52.
    const std::string ascii = "SUMMARY:" + std::string(192, 'a');
    const std::string text = fold_ics_lines({ascii, ""});
    std::vector<std::size_t> lengths;
    // The loop measures the octets between CR LF pairs and relies on the text ending with one. If
    // the last pair were missing, find would return npos and the arithmetic after it would no
    // longer mean anything.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        lengths.push_back(end - at);
        at = end + 2;
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{75, 75, 52, 0}));
    // The empty second line was written, as the 0 in the lengths shows, but unfolding drops empty
    // lines and only the first one returns.
    EXPECT_EQ(unfold_ics_lines(text), Lines{ascii});

    // 33 two-byte characters fill the first line to 74 octets: the next one
    // would pass 75, so the fold comes before it.
    std::string accents = "SUMMARY:";
    // 60 characters of two octets and the name make 128 octets. The first line holds 8 + 66 = 74;
    // the 27 characters left are 54 octets, and with the leading blank 55.
    for (int i = 0; i < 60; ++i) accents += "ã";
    const std::string folded = fold_ics_lines({accents});
    std::vector<std::size_t> accent_lengths;
    for (std::size_t at = 0; at < folded.size();) {
        std::size_t end = folded.find("\r\n", at);
        accent_lengths.push_back(end - at);
        at = end + 2;
    }
    EXPECT_EQ(accent_lengths, (std::vector<std::size_t>{74, 55}));
    EXPECT_EQ(unfold_ics_lines(folded), Lines{accents});
}

TEST(IcsValues, DatesAndTimes) {
    // At most one of the two is set: date for an all-day value, date_time for an instant in UTC.
    // Both empty means the value could not be read, as with 30 February, hour 25 or the form with
    // hyphens.
    struct Case {
        std::string line;
        std::optional<std::string> date, date_time;
    };
    // A trailing Z wins over a TZID. Otherwise the zone is looked up by its IANA name, after a
    // vendor prefix starting with '/', or by its Windows name. The match is by case, so
    // america/sao_paulo is as unknown as Mars/Olympus, and the clock time of an unknown zone is
    // taken as UTC.
    const Case cases[] = {
        {"DTSTART;VALUE=DATE:20240501", "2024-05-01", {}},
        {"DTSTART:20240501", "2024-05-01", {}},
        {"DTSTART;VALUE=DATE:20240230", {}, {}},
        {"DTSTART:20240501T130000Z", {}, "2024-05-01T13:00:00Z"},
        {"DTSTART;TZID=Europe/Berlin:20240501T130000Z", {}, "2024-05-01T13:00:00Z"},
        {"DTSTART;TZID=America/Sao_Paulo:20240501T100000", {}, "2024-05-01T13:00:00Z"},
        {"DTSTART;TZID=\"America/Sao_Paulo\":20240501T100000", {}, "2024-05-01T13:00:00Z"},
        {"DTSTART;TZID=/mozilla.org/20050126_1/America/Sao_Paulo:20240501T100000", {}, "2024-05-01T13:00:00Z"},
        {"DTSTART;TZID=/freeassociation.sourceforge.net/Tzfile/Europe/Berlin:20240501T100000",
         {},
         "2024-05-01T08:00:00Z"},
        {"DTSTART;TZID=E. South America Standard Time:20240501T100000", {}, "2024-05-01T13:00:00Z"},
        {"DTSTART;TZID=W. Europe Standard Time:20240115T100000", {}, "2024-01-15T09:00:00Z"},
        {"DTSTART;TZID=Mars/Olympus:20240501T100000", {}, "2024-05-01T10:00:00Z"},
        {"DTSTART;TZID=america/sao_paulo:20240501T100000", {}, "2024-05-01T10:00:00Z"},
        {"DTSTART;TZID=../../etc/passwd:20240501T100000", {}, "2024-05-01T10:00:00Z"},
        {"DTSTART:20240501T100000", {}, "2024-05-01T10:00:00Z"},
        // Spring forward: a time in the gap takes the offset before it.
        {"DTSTART;TZID=Europe/Berlin:20240331T023000", {}, "2024-03-31T01:30:00Z"},
        {"DTSTART;TZID=America/Sao_Paulo:20181104T003000", {}, "2018-11-04T03:30:00Z"},
        // Fall back: a time that occurs twice takes the earlier instant.
        {"DTSTART;TZID=Europe/Berlin:20241027T023000", {}, "2024-10-27T00:30:00Z"},
        {"DTSTART;TZID=America/Sao_Paulo:20190216T233000", {}, "2019-02-17T01:30:00Z"},
        {"DTSTART:20240501T250000", {}, {}},
        {"DTSTART:2024-05-01T10:00:00Z", {}, {}},
        {"DTSTART:", {}, {}},
    };
    for (const auto& c : cases) {
        auto p = split_ics_property(c.line);
        ASSERT_TRUE(p) << c.line;
        // The parser takes the parameters and the value apart because both decide the kind:
        // VALUE=DATE or a bare eight-digit value gives a date, and TZID gives the zone.
        EventTime t = parse_ics_datetime(p->params, p->value);
        EXPECT_EQ(t.date, c.date) << c.line;
        EXPECT_EQ(t.date_time, c.date_time) << c.line;
    }
}

// An empty result and zero are different answers. "P" is readable and adds nothing, while an empty
// text, a sign, lower case or a number too large to hold gives no duration at all.
TEST(IcsValues, Durations) {
    struct Case {
        std::string value;
        std::optional<long long> seconds;
    };
    // Units add up: P1DT2H3M4S is 86400 + 7200 + 180 + 4 = 93784 seconds, and P10W1D is 6048000 +
    // 86400 = 6134400. Blanks around the value are ignored. An M before the T is not minutes, so
    // P1M counts nothing, and a second H after the first is not added.
    const Case cases[] = {
        {"PT1H30M", 5400},
        {"P2D", 172800},
        {"P1W", 604800},
        {" P1DT2H3M4S ", 93784},
        {"PT36H", 129600},
        {"P", 0},
        {"-PT1H", {}},
        {"pt1h", {}},
        {"PT1.5H", 5 * 3600},
        {"P1M", 0},
        {"", {}},
        {"P99999999999999999999W", {}},
        {"P10W1D", 6134400},
        {"PT1H2H", 3600 * 1},
    };
    for (const auto& c : cases) {
        auto d = parse_ics_duration(c.value);
        EXPECT_EQ(d ? std::optional<long long>(d->count()) : std::nullopt, c.seconds) << c.value;
    }
}

TEST(IcsZones, WindowsNamesMapToKnownZones) {
    // These checks use the time zone data of the machine that runs them, so a mapping to a name
    // missing there fails even if the table itself is right.
    for (auto name : {"Pacific Standard Time", "GMT Standard Time", "Tokyo Standard Time", "UTC", "FLE Standard Time",
                      "India Standard Time", "Argentina Standard Time"}) {
        auto iana = windows_zone_to_iana(name);
        ASSERT_TRUE(iana) << name;
        EXPECT_NE(tzdb_zone(*iana), nullptr) << name << " -> " << *iana;
    }
    // The name has to match as a whole; the beginning of a known name is not enough.
    EXPECT_FALSE(windows_zone_to_iana("Central Standard"));
    // Every name of the generated table reaches a zone of this system.
    EXPECT_GT(windows_zone_table().size(), 100u);
    // The lookup goes through find_time_zone, the same entry that TZID values use, so this covers
    // the table and the search together.
    for (const auto& z : windows_zone_table()) EXPECT_NE(find_time_zone(z.windows), nullptr) << z.windows;
    // The two results are compared as pointers: a prefixed name has to lead to the very zone entry
    // that the plain name gives.
    EXPECT_EQ(find_time_zone("/citadel.org/20190914_1/Europe/Berlin"), tzdb_zone("Europe/Berlin"));
    // A leading slash marks a prefix to skip, not a file to open. Nothing in this path ends in a
    // zone name, so the result is null.
    EXPECT_EQ(find_time_zone("/etc/localtime"), nullptr);
    EXPECT_EQ(find_time_zone(""), nullptr);
}

// A zone of its own in the European shape (last Sundays, RRULE with UNTIL
// and a later rule), read from its VTIMEZONE alone.
TEST(IcsZones, OwnRules) {
    // The observances stand out of time order on purpose to the lookup: the October rule from 1996
    // comes before the September rule that ended in 1995. The one in force must be found by its
    // dates, not by its place in the block.
    const Lines zone = {"BEGIN:VTIMEZONE",
                        "TZID:Europa Central",
                        "BEGIN:DAYLIGHT",
                        "DTSTART:19810329T020000",
                        "TZOFFSETFROM:+0100",
                        "TZOFFSETTO:+0200",
                        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
                        "END:DAYLIGHT",
                        "BEGIN:STANDARD",
                        "DTSTART:19961027T030000",
                        "TZOFFSETFROM:+0200",
                        "TZOFFSETTO:+0100",
                        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU",
                        "END:STANDARD",
                        "BEGIN:STANDARD",
                        "DTSTART:19810927T030000",
                        "TZOFFSETFROM:+0200",
                        "TZOFFSETTO:+0100",
                        "RRULE:FREQ=YEARLY;BYMONTH=9;BYDAY=-1SU;UNTIL=19950924T010000Z",
                        "END:STANDARD",
                        "BEGIN:STANDARD",
                        "DTSTART:20300101T000000",
                        "TZOFFSETFROM:+0100",
                        "TZOFFSETTO:+0300",
                        "RDATE:20300101T000000",
                        "END:STANDARD",
                        "END:VTIMEZONE"};
    // The reader wants lines that are already unfolded. The result is keyed by the TZID exactly as
    // written, blanks included, and z below refers into it, so zones has to outlive z.
    const IcsZones zones = read_vtimezones(zone);
    ASSERT_EQ(zones.size(), 1u);
    const IcsZone& z = zones.at("Europa Central");
    struct Case {
        std::string local, utc;
    };
    // In 1994 the last Sunday of September was the 25th, so 1 October is back at +01:00 and noon
    // is 11:00Z. In 1996 the September rule is over and October's starts on the 27th, so 1 October
    // is still at +02:00 and noon is 10:00Z. Before the first observance, its TZOFFSETFROM of
    // +01:00 applies.
    const Case cases[] = {
        {"20240115T120000", "2024-01-15T11:00:00Z"}, {"20240715T120000", "2024-07-15T10:00:00Z"},
        {"20240331T023000", "2024-03-31T01:30:00Z"},  // in the gap: the offset before it
        {"20241027T023000", "2024-10-27T00:30:00Z"},  // twice: the earlier instant
        {"19941001T120000", "1994-10-01T11:00:00Z"},  // the September rule, before its UNTIL
        {"19961001T120000", "1996-10-01T10:00:00Z"},  // the October rule after it
        {"20300115T120000", "2030-01-15T09:00:00Z"},  // an RDATE observance
        {"19700101T000000", "1969-12-31T23:00:00Z"},  // before the first observance
    };
    for (const auto& c : cases) {
        // The clock times are literals in the basic form, so the reading is dereferenced without a
        // check. Only the conversion to UTC is under test.
        auto utc = z.to_utc(*read_basic_date_time(c.local));
        ASSERT_TRUE(utc) << c.local;
        EXPECT_EQ(write_utc(*utc), c.utc) << c.local;
    }
}

// The shape of an event as Google's CalDAV service serves it.
const Lines kGoogleEvent = {
    "BEGIN:VCALENDAR",
    "PRODID:-//Google Inc//Google Calendar 70.9054//EN",
    "VERSION:2.0",
    "CALSCALE:GREGORIAN",
    "BEGIN:VTIMEZONE",
    "TZID:America/Sao_Paulo",
    "X-LIC-LOCATION:America/Sao_Paulo",
    "BEGIN:STANDARD",
    "TZOFFSETFROM:-0300",
    "TZOFFSETTO:-0300",
    "TZNAME:-03",
    "DTSTART:19700101T000000",
    "END:STANDARD",
    "END:VTIMEZONE",
    "BEGIN:VEVENT",
    "DTSTART;TZID=America/Sao_Paulo:20240501T100000",
    "DTEND;TZID=America/Sao_Paulo:20240501T113000",
    "DTSTAMP:20240420T120000Z",
    "UID:7kukuqrfedlm2f0fe6f9b5opd0@google.com",
    "CREATED:20240401T101010Z",
    "DESCRIPTION:Pauta:\\n- orçamento\\, prazos",
    "LAST-MODIFIED:20240415T090807Z",
    "LOCATION:Sala 2\\; prédio B",
    "SEQUENCE:0",
    "STATUS:CONFIRMED",
    "SUMMARY;LANGUAGE=pt-BR:Reunião de planejamento",
    "TRANSP:OPAQUE",
    "X-KELO-EVENT-ID: ev_123 ",
    "BEGIN:VALARM",
    "ACTION:DISPLAY",
    "DESCRIPTION:This is an event reminder",
    "TRIGGER:-P0DT0H10M0S",
    "DURATION:PT5M",
    "END:VALARM",
    "END:VEVENT",
    "END:VCALENDAR",
};

// An event from a desktop client: a Windows zone name with its own
// VTIMEZONE, folded lines and no DTEND.
const Lines kOutlookEvent = {
    "BEGIN:VCALENDAR",
    "BEGIN:VTIMEZONE",
    "TZID:Horario de Brasilia (antigo)",
    "BEGIN:STANDARD",
    "DTSTART:16010101T000000",
    "TZOFFSETFROM:-0200",
    "TZOFFSETTO:-0300",
    "RRULE:FREQ=YEARLY;BYDAY=3SU;BYMONTH=2",
    "END:STANDARD",
    "BEGIN:DAYLIGHT",
    "DTSTART:16010101T000000",
    "TZOFFSETFROM:-0300",
    "TZOFFSETTO:-0200",
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11",
    "END:DAYLIGHT",
    "END:VTIMEZONE",
    "BEGIN:VEVENT",
    "DTSTAMP:20171001T101010Z",
    "DTSTART;TZID=\"Horario de Brasilia (antigo)\":20171210T140000",
    "DURATION:PT45M",
    "SUMMARY:Revis\xC3",
    " \xA3o trimestral",
    "END:VEVENT",
    "END:VCALENDAR",
};

// Holds what the reader fills in for the resources below: the id is the path handed to
// parse_ics_events, and the status is confirmed unless the event says it is cancelled. Everything
// else stays at its default, so a field the reader sets without being expected makes the
// comparison fail.
RemoteEvent expected_event(std::string summary) {
    RemoteEvent e;
    e.id = "/calendar/dav/a%40b.com/events/x.ics";
    e.status = "confirmed";
    e.summary = std::move(summary);
    return e;
}

// Each case compares the whole RemoteEvent, not single fields. A new field in that type has to be
// given here wherever the reader fills it.
TEST(IcsReader, Resources) {
    struct Case {
        std::string name;
        std::string text;
        RemoteEvent event;
    };
    std::vector<Case> cases;
    {
        RemoteEvent e = expected_event("Reunião de planejamento");
        // The alarm nested in the event has a DESCRIPTION and a DURATION of its own. Neither may
        // reach the event, whose text and end come from its own lines.
        e.description = "Pauta:\n- orçamento, prazos";
        e.location = "Sala 2; prédio B";
        // LAST-MODIFIED gives the update when it is there, even though the DTSTAMP of this event
        // is five days later.
        e.updated = "2024-04-15T09:08:07Z";
        e.start.date_time = "2024-05-01T13:00:00Z";
        e.end.date_time = "2024-05-01T14:30:00Z";
        // The line has blanks around the id, and they are trimmed. Otherwise the id would not
        // match the one it was written from.
        e.kelo_event_id = "ev_123";
        cases.push_back({"google", crlf(kGoogleEvent), e});
    }
    {
        // Its own VTIMEZONE: December 2017 was summer time at -02:00.
        RemoteEvent e = expected_event("Revisão trimestral");
        // Without LAST-MODIFIED the update comes from DTSTAMP. The end has no line either: it is
        // the start plus DURATION, 16:00Z and 45 minutes.
        e.updated = "2017-10-01T10:10:10Z";
        e.start.date_time = "2017-12-10T16:00:00Z";
        e.end.date_time = "2017-12-10T16:45:00Z";
        cases.push_back({"own zone, summer", crlf(kOutlookEvent), e});
        Lines winter = kOutlookEvent;
        // Index 18 is the DTSTART line of kOutlookEvent. A line added or removed before it in that
        // fixture moves the index here and in the gap case below.
        winter[18] = "DTSTART;TZID=\"Horario de Brasilia (antigo)\":20170710T140000";
        e.start.date_time = "2017-07-10T17:00:00Z";
        e.end.date_time = "2017-07-10T17:45:00Z";
        cases.push_back({"own zone, winter", crlf(winter), e});
        Lines gap = kOutlookEvent;
        // 5 November 2017 is the first Sunday of the month, when the clock jumps from 00:00 to
        // 01:00. 00:30 does not exist, so it takes the -03:00 from before the jump and becomes
        // 03:30Z.
        gap[18] = "DTSTART;TZID=\"Horario de Brasilia (antigo)\":20171105T003000";
        e.start.date_time = "2017-11-05T03:30:00Z";
        e.end.date_time = "2017-11-05T04:15:00Z";
        cases.push_back({"own zone, gap", crlf(gap), e});
    }
    {
        RemoteEvent e = expected_event("Feriado");
        e.status = "cancelled";
        e.start.date = "2024-05-01";
        // The end of an all-day event is the first day after it. With neither DTEND nor DURATION
        // the event lasts one day, so it ends on 2 May.
        e.end.date = "2024-05-02";
        e.updated = "2024-04-01T00:00:00Z";
        cases.push_back(
            {"all-day",
             crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "DTSTAMP:20240401T000000Z", "DTSTART;VALUE=DATE:20240501",
                   "SUMMARY:Feriado", "STATUS:cancelled", "END:VEVENT", "END:VCALENDAR"}),
             e});
        e.status = "confirmed";
        // Names, BEGIN and END lines and the VALUE parameter are read in any case, and a VEVENT is
        // found without a VCALENDAR around it.
        cases.push_back({"all-day, lower case",
                         crlf({"begin:vevent", "dtstamp:20240401T000000Z", "dtstart;value=date:20240501",
                               "summary:Feriado", "end:vevent"}),
                         e});
        // Two days from 1 May give 3 May. The status TENTATIVE of this case is also expected to
        // read as confirmed.
        e.end.date = "2024-05-03";
        cases.push_back({"all-day, P2D",
                         crlf({"BEGIN:VEVENT", "DTSTART;VALUE=DATE:20240501", "DURATION:P2D",
                               "DTSTAMP:20240401T000000Z", "SUMMARY:Feriado", "STATUS:TENTATIVE", "END:VEVENT"}),
                         e});
        // Only whole days count for an all-day event: 36 hours hold one, so the end is 2 May. The
        // DTEND with hyphens is unreadable and is not used, rather than failing the event.
        e.end.date = "2024-05-02";
        cases.push_back({"all-day, PT36H, bad DTEND",
                         crlf({"BEGIN:VEVENT", "DTSTART;VALUE=DATE:20240501", "DTEND;VALUE=DATE:2024-05-09",
                               "DURATION:PT36H", "DTSTAMP:20240401T000000Z", "SUMMARY:Feriado", "END:VEVENT"}),
                         e});
    }
    {
        // An override before the main event leaves nothing of its own.
        RemoteEvent e = expected_event("Semanal");
        e.start.date_time = "2024-05-06T12:00:00Z";
        // A timed event with neither DTEND nor DURATION ends when it starts, unlike an all-day
        // one, which gets a day.
        e.end.date_time = "2024-05-06T12:00:00Z";
        e.recurring = true;
        // RDATE alone makes the event recurring; no RRULE is needed.
        cases.push_back({"a series by RDATE",
                         crlf({"BEGIN:VEVENT", "DTSTART:20240506T120000Z", "RDATE:20240510T120000Z", "SUMMARY:Semanal",
                               "END:VEVENT"}),
                         e});
        // The main event is the first VEVENT without RECURRENCE-ID. The two hours and the DTSTAMP
        // of the override before it must not carry over, so the end equals the start and updated
        // stays unset. The third VEVENT is ignored.
        cases.push_back(
            {"override first",
             crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "RECURRENCE-ID:20240513T120000Z", "DTSTART:20240513T150000Z",
                   "DURATION:PT2H", "DTSTAMP:20240101T000000Z", "SUMMARY:Semanal (movida)", "END:VEVENT",
                   "BEGIN:VEVENT", "DTSTART:20240506T120000Z", "RRULE:FREQ=WEEKLY", "SUMMARY:Semanal", "END:VEVENT",
                   "BEGIN:VEVENT", "SUMMARY:outro", "DTSTART:20250101T000000Z", "END:VEVENT", "END:VCALENDAR"}),
             e});
    }
    for (const auto& c : cases) {
        auto got = parse_ics_events("/calendar/dav/a%40b.com/events/x.ics", c.text);
        // Stops the test here if nothing was read, since the next line dereferences the result.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.event) << c.name;
    }
}

TEST(IcsReader, EndsBeyondTheWrittenRange) {
    struct Case {
        std::string start, duration, end_date, end_date_time;
    };
    // Dates are written with four digits of year, so an end past 9999 has no text. It falls back
    // to the start instead of failing the event: 31 December plus a day, 500000 weeks (about 9582
    // years) and 23:00 plus two hours all pass that limit.
    const Case cases[] = {
        {"DTSTART;VALUE=DATE:99991231", "P1D", "9999-12-31", ""},
        {"DTSTART;VALUE=DATE:99991201", "P500000W", "9999-12-01", ""},
        {"DTSTART:99991231T230000Z", "PT2H", "", "9999-12-31T23:00:00Z"},
    };
    for (const auto& c : cases) {
        auto e = parse_ics_events("x", crlf({"BEGIN:VEVENT", c.start, "DURATION:" + c.duration, "END:VEVENT"}));
        ASSERT_TRUE(e) << c.start;
        EXPECT_EQ(e->end.date.value_or(""), c.end_date) << c.start;
        // The empty text stands for the form that is not set, so each case also checks that an
        // all-day event has no instant and a timed one no date.
        EXPECT_EQ(e->end.date_time.value_or(""), c.end_date_time) << c.start;
    }
}

// NoEvent means that no complete VEVENT without RECURRENCE-ID was found. NoStart means there was
// one, but without a readable DTSTART of its own.
TEST(IcsReader, ResourcesWithoutAnEvent) {
    struct Case {
        std::string name;
        Lines lines;
        IcsReadError error;
    };
    // A VEVENT counts only once its END line is reached, and the BEGIN line must match to its end,
    // so one trailing blank hides the event. Lines inside a nested alarm belong to the alarm,
    // which is why a DTSTART there does not help.
    const Case cases[] = {
        {"only overrides",
         {"BEGIN:VEVENT", "RECURRENCE-ID:20240513T120000Z", "DTSTART:20240513T150000Z", "END:VEVENT"},
         IcsReadError::NoEvent},
        {"no END:VEVENT", {"BEGIN:VEVENT", "DTSTART:20240513T150000Z"}, IcsReadError::NoEvent},
        {"blank after BEGIN", {"BEGIN:VEVENT ", "DTSTART:20240513T150000Z", "END:VEVENT"}, IcsReadError::NoEvent},
        {"todo only", {"BEGIN:VTODO", "DTSTART:20240513T150000Z", "END:VTODO"}, IcsReadError::NoEvent},
        {"no DTSTART", {"BEGIN:VEVENT", "SUMMARY:x", "DTEND:20240513T150000Z", "END:VEVENT"}, IcsReadError::NoStart},
        {"unreadable DTSTART", {"BEGIN:VEVENT", "DTSTART:amanhã", "END:VEVENT"}, IcsReadError::NoStart},
        {"DTSTART only in an alarm",
         {"BEGIN:VEVENT", "BEGIN:VALARM", "DTSTART:20240513T150000Z", "END:VALARM", "END:VEVENT"},
         IcsReadError::NoStart},
    };
    for (const auto& c : cases) {
        auto got = parse_ics_events("x", crlf(c.lines));
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.error) << c.name;
    }
}

// The values are chosen to need conversion: times with an offset, half a second in the end, text
// with characters to escape and a line break inside the id.
nlohmann::json event_object(const std::string& summary) {
    return {{"summary", summary},
            {"description", "Linha 1\nLinha 2; fim, ok"},
            {"start", {{"dateTime", "2024-05-01T10:00:00-03:00"}}},
            {"end", {{"dateTime", "2024-05-01T11:30:00.500-03:00"}}},
            {"extendedProperties", {{"private", {{"keloEventId", "ev\r\n42"}}}}}};
}

TEST(IcsWriter, NewResourceReadsBack) {
    // With its name this line is 87 octets, past the limit of 75, and it has characters of two and
    // three octets. The output has to be folded, and reading it back has to restore it whole.
    const std::string summary = "Planejamento trimestral com a equipe de operações e finanças — sala grande";
    const std::string text =
        write_vcalendar("uid-1\nX-EVIL:1@kelo", event_object(summary), SysSeconds{std::chrono::seconds{1714557600}});
    // END:VCALENDAR with its CR LF is 15 octets, so this checks that the text ends exactly there
    // with the last break included.
    EXPECT_EQ(text.substr(text.size() - 15), "END:VCALENDAR\r\n");
    const Lines lines = unfold_ics_lines(text);
    // Unfolding first keeps the fold positions out of the comparison. The line break in the uid is
    // gone, so X-EVIL stays inside the UID line. 10:00 at -03:00 is written as 13:00Z, and
    // 11:30:00.500 loses its fraction and becomes 14:30:00Z.
    EXPECT_EQ(lines, (Lines{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Kelo//Kelo Client//PT", "BEGIN:VEVENT",
                            "UID:uid-1X-EVIL:1@kelo", "DTSTAMP:20240501T100000Z", "SUMMARY:" + summary,
                            "DESCRIPTION:Linha 1\\nLinha 2\\; fim\\, ok", "DTSTART:20240501T130000Z",
                            "DTEND:20240501T143000Z", "X-KELO-EVENT-ID:ev42", "END:VEVENT", "END:VCALENDAR"}));

    auto back = parse_ics_events("href", text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->summary, summary);
    EXPECT_EQ(back->description, "Linha 1\nLinha 2; fim, ok");
    EXPECT_EQ(back->start.date_time, "2024-05-01T13:00:00Z");
    EXPECT_EQ(back->end.date_time, "2024-05-01T14:30:00Z");
    EXPECT_EQ(back->kelo_event_id, "ev42");
    // The writer gives no LAST-MODIFIED for a new resource, so the update read back is the
    // DTSTAMP, the time passed in: 1714557600 is 2024-05-01T10:00:00Z.
    EXPECT_EQ(back->updated, "2024-05-01T10:00:00Z");
}

TEST(IcsWriter, OwnedFields) {
    struct Case {
        nlohmann::json event;
        Lines lines;
    };
    // A value of the wrong type or without a readable time yields no line. An empty summary is
    // still written, while a blank description is not. Midnight of year 0 at +01:00 falls in the
    // year before in UTC, which four digits cannot hold, so that start is left out too.
    const Case cases[] = {
        {{{"summary", ""}, {"description", "  \n"}, {"start", {{"date", "2024-05-01"}}}, {"end", {{"date", 5}}}},
         {"SUMMARY:", "DTSTART;VALUE=DATE:20240501"}},
        {{{"summary", 3}, {"start", {{"dateTime", "ontem"}}}, {"end", {{"date", "2024-05-02\nBEGIN:VALARM"}}}},
         {"DTEND;VALUE=DATE:20240502BEGIN:VALARM"}},
        {{{"start", {{"dateTime", "0000-01-01T00:00:00+01:00"}}}, {"end", {{"dateTime", "2024-05-01T10:00:00z"}}}},
         {"DTEND:20240501T100000Z"}},
        {nlohmann::json::array(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(write_ics_event_fields(c.event), c.lines) << c.event.dump();
    // An empty id or one that is not a text counts as no id, so no X-KELO-EVENT-ID line is written
    // for it.
    EXPECT_EQ(event_kelo_id({{"extendedProperties", {{"private", {{"keloEventId", ""}}}}}}), std::nullopt);
    EXPECT_EQ(event_kelo_id({{"extendedProperties", {{"private", {{"keloEventId", 7}}}}}}), std::nullopt);
}

// A patch drops the lines of the main event that the new values replace and adds the new ones
// before END:VEVENT. The other lines keep their order, and overrides and nested blocks stay
// untouched.
TEST(IcsWriter, PatchKeepsWhatItDoesNotOwn) {
    struct Case {
        std::string name;
        Lines resource;
        nlohmann::json event;
        Lines result;
    };
    // Each line here guards one rule: the lower-case summary must be found all the same, the
    // DESCRIPTION of the alarm must survive a change of the event's own, and the override must
    // keep its old SUMMARY.
    const Lines stored = {"BEGIN:VCALENDAR",
                          "BEGIN:VEVENT",
                          "UID:abc",
                          "DTSTART;TZID=America/Sao_Paulo:20240501T100000",
                          "DURATION:PT1H",
                          "summary:Antigo",
                          "DESCRIPTION:Descrição antiga",
                          "X-KELO-EVENT-ID:old",
                          "SEQUENCE:3",
                          "BEGIN:VALARM",
                          "DESCRIPTION:Lembrete",
                          "END:VALARM",
                          "END:VEVENT",
                          "BEGIN:VEVENT",
                          "RECURRENCE-ID:20240508T130000Z",
                          "SUMMARY:Antigo",
                          "END:VEVENT",
                          "END:VCALENDAR"};
    // A key that is absent leaves its line alone, as in "summary only", while an empty description
    // removes it. The null end writes no DTEND and leaves DURATION in place. With no VEVENT to
    // change, only the line ends differ.
    const Case cases[] = {
        {"full",
         stored,
         {{"summary", "Novo"},
          {"description", ""},
          {"start", {{"date", "2024-05-02"}}},
          {"end", nullptr},
          {"extendedProperties", {{"private", {{"keloEventId", "ev9"}}}}}},
         {"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:abc", "DURATION:PT1H", "SEQUENCE:3", "BEGIN:VALARM",
          "DESCRIPTION:Lembrete", "END:VALARM", "SUMMARY:Novo", "DTSTART;VALUE=DATE:20240502", "X-KELO-EVENT-ID:ev9",
          "END:VEVENT", "BEGIN:VEVENT", "RECURRENCE-ID:20240508T130000Z", "SUMMARY:Antigo", "END:VEVENT",
          "END:VCALENDAR"}},
        {"summary only",
         stored,
         {{"summary", "Novo"}},
         {"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:abc", "DTSTART;TZID=America/Sao_Paulo:20240501T100000",
          "DURATION:PT1H", "DESCRIPTION:Descrição antiga", "X-KELO-EVENT-ID:old", "SEQUENCE:3", "BEGIN:VALARM",
          "DESCRIPTION:Lembrete", "END:VALARM", "SUMMARY:Novo", "END:VEVENT", "BEGIN:VEVENT",
          "RECURRENCE-ID:20240508T130000Z", "SUMMARY:Antigo", "END:VEVENT", "END:VCALENDAR"}},
        {"times that cannot be written keep the stored ones",
         {"BEGIN:VEVENT", "DTSTART:20240501T100000Z", "DURATION:PT1H", "END:VEVENT"},
         {{"start", {{"dateTime", "ontem"}}}, {"end", {{"date", 5}}}},
         {"BEGIN:VEVENT", "DTSTART:20240501T100000Z", "DURATION:PT1H", "END:VEVENT"}},
        {"the main event after an override",
         {"BEGIN:VCALENDAR", "BEGIN:VEVENT", "RECURRENCE-ID:20240508T130000Z", "SUMMARY:Antigo", "END:VEVENT",
          "BEGIN:VEVENT", "SUMMARY:Antigo", "END:VEVENT", "END:VCALENDAR"},
         {{"summary", "Novo"}},
         {"BEGIN:VCALENDAR", "BEGIN:VEVENT", "RECURRENCE-ID:20240508T130000Z", "SUMMARY:Antigo", "END:VEVENT",
          "BEGIN:VEVENT", "SUMMARY:Novo", "END:VEVENT", "END:VCALENDAR"}},
        {"no VEVENT",
         {"BEGIN:VCALENDAR", "VERSION:2.0", "END:VCALENDAR"},
         {{"summary", "Novo"}},
         {"BEGIN:VCALENDAR", "VERSION:2.0", "END:VCALENDAR"}},
    };
    for (const auto& c : cases) {
        std::string resource;
        for (const auto& l : c.resource) resource += l + "\n";  // bare LF in, CR LF out
        const std::string patched = patch_ics_event(resource, c.event);
        // The expected lines go through fold_ics_lines, so the patch also has to return folded
        // lines ending in CR LF, whatever ends the stored resource had.
        EXPECT_EQ(patched, fold_ics_lines(c.result)) << c.name;
    }
    // With the time of the change, every reader sees the event as changed.
    const SysSeconds changed = date::sys_days{date::year{2024} / 6 / 2} + std::chrono::hours{9};
    // With a time given, both stamps are replaced by it, 2024-06-02T09:00:00Z. The cases above
    // pass none and get no stamp lines added.
    EXPECT_EQ(patch_ics_event(fold_ics_lines({"BEGIN:VEVENT", "DTSTAMP:20240501T100000Z",
                                              "LAST-MODIFIED:20240501T100000Z", "SUMMARY:Antigo", "END:VEVENT"}),
                              {{"summary", "Novo"}}, changed),
              fold_ics_lines({"BEGIN:VEVENT", "SUMMARY:Novo", "DTSTAMP:20240602T090000Z",
                              "LAST-MODIFIED:20240602T090000Z", "END:VEVENT"}));
    // Only the texts change here, so the kept DTSTART and DURATION still give the end: 10:00 at
    // -03:00 is 13:00Z, and an hour later 14:00Z.
    auto read = parse_ics_events("h", patch_ics_event(crlf(stored), {{"summary", "Novo"}, {"description", "Nova"}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->summary, "Novo");
    EXPECT_EQ(read->description, "Nova");
    EXPECT_EQ(read->end.date_time, "2024-05-01T14:00:00Z");
}

// A floating time (neither "Z" nor TZID) is the same clock time wherever the
// user is: it is read in the user's zone, and a change written back keeps it
// floating at the clock time the user sees.
TEST(IcsReader, FloatingTimesAreTheUsersClockTimes) {
    const std::string floating = crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:f1", "DTSTART:20261230T080000",
                                       "DTEND:20261230T100000", "SUMMARY:Planejamento", "END:VEVENT", "END:VCALENDAR"});
    struct Case {
        const char* tz;  // null: TZ unset, the system's zone
        std::string start, end;
    };
    // 08:00 on the clock is 11:00Z in São Paulo, 08:00Z in Lisbon in winter and 23:00Z of the day
    // before in Tokyo. The Tokyo case also has the leading ':' that TZ may carry.
    const Case cases[] = {
        {"America/Sao_Paulo", "2026-12-30T11:00:00Z", "2026-12-30T13:00:00Z"},
        {"Europe/Lisbon", "2026-12-30T08:00:00Z", "2026-12-30T10:00:00Z"},
        {":Asia/Tokyo", "2026-12-29T23:00:00Z", "2026-12-30T01:00:00Z"},
        {"UTC", "2026-12-30T08:00:00Z", "2026-12-30T10:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        // TZ has to be set before the parse. The cases run in one process with different zones, so
        // a user zone remembered from the first reading would fail the later ones.
        test::ScopedEnv tz("TZ", c.tz);
        auto e = parse_ics_events("/e/f1.ics", floating);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->start.date_time, c.start);
        EXPECT_EQ(e->end.date_time, c.end);
        // The list of instances is read by another entry point, which has to place floating times
        // in the same zone as the single event.
        auto instances = parse_ics_instances("/e/f1.ics", floating);
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_EQ(instances[0].start.date_time, c.start);
    }

    // Stays in force to the end of the test, so the patches below also see São Paulo as the user's
    // zone.
    test::ScopedEnv tz("TZ", "America/Sao_Paulo");
    // A known TZID and UTC are what they say; an unknown TZID is UTC.
    for (const auto& [line, want] : std::vector<std::pair<std::string, std::string>>{
             {"DTSTART;TZID=Europe/Lisbon:20261230T080000", "2026-12-30T08:00:00Z"},
             {"DTSTART:20261230T080000Z", "2026-12-30T08:00:00Z"},
             {"DTSTART;TZID=Mars/Olympus:20261230T080000", "2026-12-30T08:00:00Z"}}) {
        // All three expect 08:00Z. Had one been taken as floating, it would read as 11:00Z, which
        // shows that an unknown TZID does not fall back to the user's zone.
        auto e = parse_ics_events("x", crlf({"BEGIN:VEVENT", line, "END:VEVENT"}));
        ASSERT_TRUE(e) << line;
        EXPECT_EQ(e->start.date_time, want) << line;
    }

    // Moved an hour later in the back end (12:00-14:00Z): still floating,
    // at 09:00-11:00 on the user's clock; a zoned event is written in UTC.
    const nlohmann::json moved = {{"start", {{"dateTime", "2026-12-30T12:00:00Z"}}},
                                  {"end", {{"dateTime", "2026-12-30T14:00:00-00:00"}}}};
    const std::string patched = patch_ics_event(floating, moved);
    // Searching with the line breaks on both sides proves that the line is complete: no TZID
    // before the value and no Z after it.
    EXPECT_NE(patched.find("\r\nDTSTART:20261230T090000\r\n"), std::string::npos) << patched;
    EXPECT_NE(patched.find("\r\nDTEND:20261230T110000\r\n"), std::string::npos) << patched;
    auto back = parse_ics_events("/e/f1.ics", patched);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->start.date_time, "2026-12-30T12:00:00Z");
    EXPECT_EQ(back->end.date_time, "2026-12-30T14:00:00Z");
    // The zone of a TZID is not kept when the start changes: the new instant is written in UTC,
    // with the Z that stops it from being read as floating.
    const std::string zoned = patch_ics_event(
        crlf({"BEGIN:VEVENT", "DTSTART;TZID=Europe/Lisbon:20261230T080000", "DURATION:PT2H", "END:VEVENT"}), moved);
    EXPECT_NE(zoned.find("\r\nDTSTART:20261230T120000Z\r\n"), std::string::npos) << zoned;
}

// DTSTAMP gives the update of an event without LAST-MODIFIED, also when it
// has parameters (its value is read after the line was split).
TEST(IcsReader, StampWithParametersGivesTheUpdate) {
    // The parameter puts a ';' straight after the name, so a search for "DTSTAMP:" would miss this
    // line.
    auto e = parse_ics_events("/e/x.ics",
                              "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTAMP;X-A=1:20240420T120000Z\r\n"
                              "DTSTART:20240501T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->updated, "2024-04-20T12:00:00Z");
}

// SUMMARY, DESCRIPTION and LOCATION are single TEXT values: a comma in them,
// escaped or not, is part of the text. RDATE and EXDATE are lists, each
// value of them a time.
TEST(IcsReader, CommasInTextAndInLists) {
    struct Case {
        std::string line;
        std::string summary, description, location;
    } cases[] = {
        {"SUMMARY:Reunião, sala 2", "Reunião, sala 2", "", ""},
        {"SUMMARY:a\\,b", "a,b", "", ""},
        {"SUMMARY:a\\\\,b", "a\\,b", "", ""},
        {"SUMMARY:,", ",", "", ""},
        {"SUMMARY;LANGUAGE=pt-BR:um,dois\\, três", "um,dois, três", "", ""},
        {"SUMMARY:a,\r\n b", "a,b", "", ""},
        {"DESCRIPTION:Pauta: orçamento, prazos,\\nfim", "", "Pauta: orçamento, prazos,\nfim", ""},
        {"LOCATION:Rua X, 10, São Paulo", "", "", "Rua X, 10, São Paulo"},
    };
    for (const auto& c : cases) {
        // Each case sets one of the three fields, and the other two are expected to stay empty. A
        // line may hold its own fold, as the sixth case does, since it is put into the text as it
        // stands.
        auto e = parse_ics_events("/e/c.ics",
                                  "BEGIN:VEVENT\r\nDTSTART:20240501T100000Z\r\n" + c.line + "\r\nEND:VEVENT\r\n");
        ASSERT_TRUE(e) << c.line;
        EXPECT_EQ(e->summary, c.summary) << c.line;
        EXPECT_EQ(e->description, c.description) << c.line;
        EXPECT_EQ(e->location, c.location) << c.line;
    }
    // A series with listed dates: each one an instance, each excluded one
    // gone, the summary whole in each.
    const std::string series = crlf({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "DTSTART:20240506T120000Z", "DURATION:PT1H",
                                     "SUMMARY:Plantão, equipe A", "RDATE:20240508T120000Z,20240510T120000Z",
                                     "RDATE;VALUE=DATE-TIME:20240512T120000Z",
                                     "EXDATE:20240506T120000Z,20240510T120000Z", "END:VEVENT", "END:VCALENDAR"});
    const auto at = [](const char* text) { return *text::read_rfc3339(text); };
    // DTSTART is the first instance and RDATE adds the 8th, 10th and 12th. EXDATE then removes the
    // 6th and the 10th, so an exclusion can take away the start itself as well as a listed date.
    // The 8th and the 12th remain, in time order.
    auto instances = expand_ics_series("/e/s.ics", series, at("2024-05-01T00:00:00Z"), at("2024-06-01T00:00:00Z"), 10);
    ASSERT_TRUE(instances);
    std::vector<std::string> starts;
    for (const auto& i : *instances) {
        starts.push_back(i.start.date_time.value_or(""));
        EXPECT_EQ(i.summary, "Plantão, equipe A");
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"2024-05-08T12:00:00Z", "2024-05-12T12:00:00Z"}));
}

// The reader's line views give the lines of the copying unfold.
TEST(IcsLineViews, SameLinesAsTheUnfold) {
    const char* texts[] = {
        "",
        "A",
        "A\r\n B\r\n\tC\r\nD",
        " lead\r\n more",   // a first piece keeps its blank
        "A\r\n\r\n B\r\n",  // an empty piece between does not end the fold
        "SUMMARY:x\n y\nDESCRIPTION:z\r\n \r\nEND",
        "\r\n\r\n\n",
        "X:1234567890123456\r\n 7890\r\nY:short\r\n s\r\n t\r\n u",  // folded lines past the small-string size
    };
    // The expected lines are worked out here a third time, apart from both implementations.
    // Comparing the two only with each other would let a mistake they share go through.
    for (const char* text : texts) {
        const IcsLineViews views(text);
        std::vector<std::string> seen(views.lines().begin(), views.lines().end());
        // The pieces as the unfold's rule reads them, one by one.
        std::vector<std::string> want;
        std::string_view rest = text;
        while (!rest.empty()) {
            auto lf = rest.find('\n');
            // Without a LF, find gives npos and substr takes all that is left, so a last line
            // without a break is still read.
            std::string_view piece = rest.substr(0, lf);
            rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
            if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
            // Skipping empty pieces before the test for a blank is what lets a fold continue
            // across them: "A\r\n\r\n B\r\n" gives "AB".
            if (piece.empty()) continue;
            // The check on want keeps the blank of a first continuation and also guards back(),
            // which must not be called on an empty list. Just one blank is cut, so a piece that is
            // only a blank adds nothing.
            if ((piece[0] == ' ' || piece[0] == '\t') && !want.empty())
                want.back() += piece.substr(1);
            else
                want.emplace_back(piece);
        }
        EXPECT_EQ(seen, want) << text;
        EXPECT_EQ(unfold_ics_lines(text), want) << text;
    }
}

// The hand-written instant and day texts are those fmt writes.
TEST(TimeText, InstantsAndDaysAsFmtWritesThem) {
    using namespace std::chrono;
    // The years test the width: fmt counts the sign in the four places, so year -1 is "-001",
    // while 10000 and -12345 take the places they need. Hand-written digits that assume 0 to 9999
    // would fail here.
    const date::sys_days days[] = {
        date::year{1970} / 1 / 1,  date::year{0} / 1 / 1,    date::year{1} / 2 / 3,     date::year{9999} / 12 / 31,
        date::year{10000} / 1 / 1, date::year{-1} / 12 / 31, date::year{2024} / 2 / 29, date::year{-12345} / 6 / 7,
    };
    for (const auto& day : days) {
        const date::year_month_day ymd{day};
        const int y = static_cast<int>(ymd.year());
        const unsigned mo = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
        EXPECT_EQ(write_day(day), fmt::format("{:04}-{:02}-{:02}", y, mo, d)) << y;
        // The first and the last second of the day and 13:07:09, where each part needs its leading
        // zero or has two digits of its own. Adding them to days before 1970 also checks that
        // negative instants round down to the right day.
        for (auto since : {seconds{0}, seconds{86399}, seconds{3600 * 13 + 60 * 7 + 9}}) {
            const SysSeconds t = SysSeconds{day.time_since_epoch()} + since;
            const long long s = since.count();
            // The parts come from the seconds of the day: 86399 / 3600 is 23, 86399 / 60 % 60 is
            // 59 and 86399 % 60 is 59.
            EXPECT_EQ(write_utc(t),
                      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, mo, d, s / 3600, s / 60 % 60, s % 60))
                << y << " " << s;
        }
    }
}

}  // namespace
}  // namespace kelo::calendar
