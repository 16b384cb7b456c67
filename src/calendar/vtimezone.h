#pragma once
// The VTIMEZONE components of one iCalendar resource (RFC 5545 section
// 3.6.5), for TZIDs that name no zone of the system database. Observances
// are read with their DTSTART, offsets, RDATEs and a yearly RRULE (BYMONTH
// with BYDAY or BYMONTHDAY, UNTIL or COUNT); other rules count as their
// DTSTART only.
#include "calendar/time_text.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::calendar {

struct YearlyRule {
    unsigned month = 0;               // 1-12
    std::optional<int> week;          // BYDAY ordinal: 1-5 or -1 to -5
    std::optional<unsigned> weekday;  // 0 = Sunday
    std::vector<int> month_days;      // BYMONTHDAY
    std::optional<SysSeconds> until;
    std::optional<unsigned> count;  // COUNT, the DTSTART included
};

struct ZoneObservance {
    LocalSeconds start;  // in the offset before the observance
    std::chrono::seconds offset_from{0};
    std::chrono::seconds offset_to{0};
    std::optional<YearlyRule> rule;
    std::vector<LocalSeconds> rdates;
};

class IcsZone {
public:
    explicit IcsZone(std::vector<ZoneObservance> observances) : observances_(std::move(observances)) {}

    // The instant of a local time: a time that occurs twice takes the
    // earlier instant, and one inside a gap the offset in force before it.
    // None when the zone has no observance.
    std::optional<SysSeconds> to_utc(LocalSeconds local) const;

private:
    std::vector<ZoneObservance> observances_;
};

using IcsZones = std::map<std::string, IcsZone, std::less<>>;

// The resource's VTIMEZONEs by TZID; a component without TZID or without a
// readable observance is left out.
IcsZones read_vtimezones(std::span<const std::string_view> lines);
IcsZones read_vtimezones(const std::vector<std::string>& lines);

}  // namespace kelo::calendar
