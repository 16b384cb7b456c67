#pragma once
// DATE, DATE-TIME and DURATION values of iCalendar properties.
#include "calendar/ics_lines.h"
#include "calendar/remote_event.h"
#include "calendar/vtimezone.h"

#include <date/tz.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::calendar {

// A DTSTART-like value as an EventTime: a date (VALUE=DATE, or a value of
// exactly 8 octets) gives `date` (YYYY-MM-DD); a date-time gives `date_time`
// in UTC (YYYY-MM-DDTHH:MM:SSZ). A value ending in "Z" is UTC. A local value
// is read in the zone of its TZID (see find_time_zone), else in the
// resource's own VTIMEZONE of that TZID, else as UTC. A floating value (no
// "Z" and no TZID, RFC 5545 section 3.3.5: the same clock time wherever the
// user is) is read in `floating_zone`, as UTC when there is none. A local
// time that occurs twice takes the earlier instant; one inside a gap takes
// the offset in force before the gap. Nothing is set when the value cannot
// be read.
EventTime parse_ics_datetime(const std::vector<IcsParam>& params, std::string_view value,
                             const IcsZones* own_zones = nullptr, const date::time_zone* floating_zone = nullptr);

// True for a DATE-TIME value written as a floating time: no TZID, not a
// date, not ending in "Z".
bool is_floating_ics_time(const std::vector<IcsParam>& params, std::string_view value);

// `t` as the clock time of `zone`, "%Y%m%dT%H%M%S" (a floating value).
std::string write_ics_local(SysSeconds t, const date::time_zone& zone);

// A DURATION value in seconds: "P", then weeks and days, then after "T"
// hours, minutes and seconds; each amount the digits right before its
// letter, 0 when missing. None without the leading "P" (a sign included),
// and when the total is beyond 10,000 years.
std::optional<std::chrono::seconds> parse_ics_duration(std::string_view value);

}  // namespace kelo::calendar
