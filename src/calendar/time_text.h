#pragma once
// Date and time texts of the calendar sources: the basic forms of iCalendar
// (20240501, 20240501T100000), read strictly (the whole text, fields in
// range), and instants written in UTC. RFC 3339 instants are read by
// text/rfc3339.h.
#include <date/date.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::calendar {

using SysSeconds = date::sys_seconds;
using LocalSeconds = date::local_seconds;

// "%Y%m%d": a year of one to four digits, then month and day of one or two
// digits each.
std::optional<date::sys_days> read_basic_date(std::string_view text);

// "%Y%m%dT%H%M%S", the same widths; no zone.
std::optional<LocalSeconds> read_basic_date_time(std::string_view text);

// "%Y-%m-%d" with four, two and two digits.
std::optional<date::sys_days> read_day(std::string_view text);

// True when `t` lies in the years 0 to 9999, which the writers below give in
// their fixed widths.
bool in_written_range(SysSeconds t);

// "%Y-%m-%d".
std::string write_day(date::sys_days day);
// "%Y-%m-%dT%H:%M:%SZ", always 20 characters for years 0 to 9999.
std::string write_utc(SysSeconds t);
// "%Y-%m-%dT%H:%M:%S", a fraction of 3, 6 or 9 digits when it is not zero,
// then "+00:00".
std::string write_rfc3339_utc(SysSeconds t, std::chrono::nanoseconds fraction);
// "%Y%m%dT%H%M%SZ", the iCalendar UTC form.
std::string write_ics_utc(SysSeconds t);

}  // namespace kelo::calendar
