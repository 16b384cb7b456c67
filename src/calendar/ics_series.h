#pragma once
// Expanding the recurring series of one iCalendar resource (RFC 5545
// section 3.8.5) into its instances within a time window, for servers that
// answer a calendar-query with a series' main event instead of its
// instances.
//
// The recurrence set is the main event's DTSTART, the occurrences of its
// RRULE (iterated by libical in the clock time of DTSTART) and its RDATEs,
// less its EXDATEs. Every time is read as the reader reads DTSTART: in the
// zone its TZID names, in the resource's own VTIMEZONE of that name, in the
// user's zone when floating, else as UTC; so a weekly meeting keeps its clock
// time across a change of daylight saving time. Each instance carries the
// main event's texts and its duration. An override (a VEVENT with
// RECURRENCE-ID) replaces the instance it names and comes as itself; one
// that ends before it starts takes the main event's duration.
//
// Bounded whatever the rule says: at most kMaxRuleSteps occurrences of a
// rule are looked at, and at most `max_instances` instances returned (the
// earliest).
#include "calendar/remote_event.h"
#include "calendar/time_text.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kelo::calendar {

inline constexpr std::size_t kMaxRuleSteps = 100000;

// The instances of the series in `text` (the main event: the first VEVENT
// without RECURRENCE-ID, when it has an RRULE or an RDATE) that touch
// [from, to), ordered by start, each with `id` as its id. An all-day
// instance covers its days in the user's zone. None when the resource holds
// no series.
std::optional<std::vector<RemoteEvent>> expand_ics_series(std::string_view id, std::string_view text, SysSeconds from,
                                                          SysSeconds to, std::size_t max_instances);

}  // namespace kelo::calendar
