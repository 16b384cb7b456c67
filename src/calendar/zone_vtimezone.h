#pragma once
// A zone of the time-zone database written as an iCalendar object holding
// its one VTIMEZONE (RFC 5545 section 3.6.5), for a server that must read
// times in that zone: the CALDAV:timezone of a calendar-query (RFC 4791
// section 9.8).
//
// The VTIMEZONE covers a span of time only: one STANDARD or DAYLIGHT
// observance for each period of the zone's offset that touches it, each
// with its onset and the offsets before and after, without RRULE. The first
// observance begins no earlier than the span (nor than 1601). At most
// kMaxWrittenObservances are written; a longer span keeps the last offset
// written.
#include "calendar/time_text.h"

#include <date/tz.h>

#include <cstddef>
#include <string>

namespace kelo::calendar {

inline constexpr std::size_t kMaxWrittenObservances = 400;

std::string zone_vcalendar(const date::time_zone& zone, SysSeconds from, SysSeconds to);

}  // namespace kelo::calendar
