// The VTIMEZONEs a resource defines itself, read by the reader against
// libical's reading of the same zones: every zone of the system's database
// as libical writes it, under a TZID that names no zone, so that only the
// component can give its offsets.
#include "calendar/vtimezone.h"
#include "calendar/ics_lines.h"
#include "calendar/ics_reader.h"
#include "calendar/time_text.h"
#include "calendar/zone_names.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelo::calendar {
namespace {

using std::chrono::seconds;

// A zone like Buenos Aires since 2000: summer time in 2007-2008 and
// 2008-2009, the last standard onset from a yearly rule that ended in 2009.
const char* const kEndedRule =
    "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Hora de Buenos Aires\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0300\r\nDTSTART:20000303T000000\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0200\r\nDTSTART:20071230T000000\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:-0200\r\nTZOFFSETTO:-0300\r\nDTSTART:20080316T000000\r\n"
    "RRULE:FREQ=YEARLY;UNTIL=20090315T020000Z;BYDAY=3SU;BYMONTH=3\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0200\r\nDTSTART:20081019T000000\r\nEND:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\n";

// The last onset of a rule holds however long after the rule's end, and
// the rule's onsets in the years it ran.
TEST(IcsOwnZones, RuleThatEndedKeepsItsLastOnset) {
    const std::pair<const char*, const char*> cases[] = {
        {"20240715T120000", "2024-07-15T15:00:00Z"}, {"20120101T120000", "2012-01-01T15:00:00Z"},
        {"20090101T120000", "2009-01-01T14:00:00Z"}, {"20090401T120000", "2009-04-01T15:00:00Z"},
        {"20080101T120000", "2008-01-01T14:00:00Z"}, {"20080401T120000", "2008-04-01T15:00:00Z"},
        {"20990601T120000", "2099-06-01T15:00:00Z"},
    };
    for (const auto& [local, utc] : cases) {
        const std::string text = std::string(kEndedRule) +
                                 "BEGIN:VEVENT\r\nDTSTART;TZID=Hora de Buenos Aires:" + local +
                                 "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        auto e = parse_ics_events("/e.ics", text);
        ASSERT_TRUE(e) << local;
        EXPECT_EQ(e->start.date_time, utc) << local;
    }
}

// A rule's COUNT and the years any date reaches bound the work, not the
// rule: a count of billions, onsets of a day most years lack.
TEST(IcsOwnZones, CountsPastTheYearsEndNever) {
    const IcsZones zones = read_vtimezones(unfold_ics_lines(
        "BEGIN:VTIMEZONE\nTZID:z\nBEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nDTSTART:16010325T020000\n"
        "RRULE:FREQ=YEARLY;COUNT=2000000000;BYDAY=5SU;BYMONTH=2\nEND:DAYLIGHT\nBEGIN:STANDARD\n"
        "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nDTSTART:16011028T030000\nRRULE:FREQ=YEARLY;COUNT=99999999999;"
        "BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\nEND:VTIMEZONE\n"));
    const IcsZone& z = zones.at("z");
    // 2004 and 2032 have five Sundays in February, 2024 does not.
    const std::pair<const char*, const char*> cases[] = {
        {"20040301T000000", "2004-02-29T22:00:00Z"},
        {"20241001T000000", "2024-09-30T23:00:00Z"},
        {"20320301T000000", "2032-02-29T22:00:00Z"},
        {"99991230T000000", "9999-12-29T23:00:00Z"},
    };
    for (const auto& [local, utc] : cases) {
        auto t = read_basic_date_time(local);
        ASSERT_TRUE(t) << local;
        auto got = z.to_utc(*t);
        EXPECT_EQ(got ? write_utc(*got) : "", utc) << local;
    }
}

// A zone of many observances is read up to its share: those past it are
// left out, whatever they say.
TEST(IcsOwnZones, ObservancesPastTheShareAreLeftOut) {
    std::string text = "BEGIN:VTIMEZONE\nTZID:z\n";
    auto observance = [&](int year, const char* offset) {
        text += std::string("BEGIN:STANDARD\nTZOFFSETFROM:+0100\nTZOFFSETTO:") + offset +
                "\nDTSTART:" + std::to_string(year) + "0101T000000\nRRULE:FREQ=YEARLY;BYMONTH=1\nEND:STANDARD\n";
    };
    for (std::size_t i = 0; i < kMaxZoneObservances; ++i) observance(1000 + static_cast<int>(i % 900), "+0100");
    observance(2020, "+0500");
    text += "END:VTIMEZONE\n";
    const IcsZones zones = read_vtimezones(unfold_ics_lines(text));
    auto got = zones.at("z").to_utc(*read_basic_date_time("20240601T120000"));
    ASSERT_TRUE(got);
    EXPECT_EQ(write_utc(*got), "2024-06-01T11:00:00Z");
}

// libical's offset of a UTC instant in `zone`.
seconds libical_offset(icaltimezone* zone, SysSeconds t) {
    const auto day = date::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{t - day};
    icaltimetype tt = icaltime_null_time();
    tt.year = static_cast<int>(ymd.year());
    tt.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    tt.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tt.hour = static_cast<int>(hms.hours().count());
    tt.minute = static_cast<int>(hms.minutes().count());
    tt.second = static_cast<int>(hms.seconds().count());
    tt.zone = icaltimezone_get_utc_timezone();
    int is_daylight = 0;
    return seconds{icaltimezone_get_utc_offset_of_utc_time(zone, &tt, &is_daylight)};
}

// The zone's VTIMEZONE as libical writes it, its TZID replaced by `tzid`.
std::string renamed_vtimezone(icaltimezone* zone, const std::string& tzid) {
    icalcomponent* copy = icalcomponent_new_clone(icaltimezone_get_component(zone));
    icalproperty* id = icalcomponent_get_first_property(copy, ICAL_TZID_PROPERTY);
    icalproperty_set_tzid(id, tzid.c_str());
    char* text = icalcomponent_as_ical_string_r(copy);
    std::string out(text);
    free(text);
    icalcomponent_free(copy);
    return out;
}

// Every zone, at instants spread over 1970 to 2037 and on both sides of
// each change of offset: the reader's offset is libical's, and a local time
// maps to an instant that shows it.
TEST(IcsOwnZones, MatchLibicalForEveryZoneOfTheDatabase) {
    icalarray* builtin = icaltimezone_get_builtin_timezones();
    ASSERT_NE(builtin, nullptr);
    ASSERT_GT(builtin->num_elements, 300u) << "the system's zone database is missing";
    const SysSeconds first{date::sys_days{date::year{1970} / 1 / 1}};
    const SysSeconds last{date::sys_days{date::year{2037} / 12 / 1}};
    // Each hour of the day in turn.
    const seconds step = std::chrono::hours{97 * 24 + 5};
    int zones_read = 0, checked = 0, wrong = 0;
    for (std::size_t i = 0; i < builtin->num_elements; ++i) {
        auto* zone = static_cast<icaltimezone*>(icalarray_element_at(builtin, i));
        // Loading the component sets the zone's location anew.
        if (!icaltimezone_get_component(zone)) continue;
        const char* location = icaltimezone_get_location(zone);
        if (!location) continue;
        const std::string tzid = std::string("Zona de teste ") + location;
        const IcsZones own = read_vtimezones(unfold_ics_lines(renamed_vtimezone(zone, tzid)));
        auto found = own.find(tzid);
        if (found == own.end()) {
            ADD_FAILURE() << location << ": no zone read";
            continue;
        }
        ++zones_read;
        const IcsZone& z = found->second;
        // libical expands a zone's changes up to the latest year asked for so
        // far, anew each time it grows: the last year first, expanded once.
        (void)libical_offset(zone, last);
        // The local time libical shows at `t` must read as `t`, or as an
        // earlier instant that libical shows as the same local time (when
        // clocks were turned back).
        auto check = [&](SysSeconds t) {
            ++checked;
            const LocalSeconds local{(t + libical_offset(zone, t)).time_since_epoch()};
            const auto got = z.to_utc(local);
            if (got && (*got == t || (*got < t && *got + libical_offset(zone, *got) == t + libical_offset(zone, t))))
                return;
            if (wrong++ < 5)
                ADD_FAILURE() << location << ": " << date::format("%F %T", local) << " read as "
                              << (got ? write_utc(*got) : std::string("none")) << ", not " << write_utc(t);
        };
        for (SysSeconds t = first; t < last; t += step) check(t);
        // Both sides of each change of offset, as the system's database has
        // them (libical wrote the component from the same data).
        const date::time_zone* system = tzdb_zone(location);
        if (!system) continue;
        for (SysSeconds t = first; t < last;) {
            const SysSeconds change = system->get_info(t).end;
            if (change >= last) break;
            check(change - seconds{1});
            check(change);
            t = change;
        }
    }
    EXPECT_GT(zones_read, 300);
    EXPECT_EQ(wrong, 0) << "of " << checked << " instants";
}

}  // namespace
}  // namespace kelo::calendar
