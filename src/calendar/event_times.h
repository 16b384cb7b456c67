#pragma once
// The start, end and all-day flag of a remote event in the back end's text
// form, and the lenient date-time reader it uses. All times are UTC; the only
// outside input is the current time, the fallback of an unreadable start.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/remote_event.h"
#include "calendar/time_text.h"
#include "text/rfc3339.h"

namespace kelo::calendar {

// An instant of an event text, to the nanosecond: last-change times differ in
// their fractions, and a timed start keeps its fraction on the way to Google.
using EventInstant = text::PreciseTime;

EventInstant utc_now();

// The first ten bytes of `text` as a "%Y-%m-%d" day (none for a shorter
// text, or when the tenth byte cuts a character, which never reads).
std::optional<date::sys_days> read_leading_day(std::string_view text);

// Tried in this order on the text with white space trimmed: an RFC 3339
// date-time; "%Y-%m-%dT%H:%M:%S" and "%Y-%m-%dT%H:%M" taken as UTC; the first
// ten bytes as "%Y-%m-%d" at midnight UTC (so a fraction without an offset
// gives midnight). The fraction of an RFC 3339 text is kept. None for an
// empty or otherwise unreadable text.
std::optional<EventInstant> parse_event_time(std::string_view text);

struct KeloEventTimes {
    std::string start;
    std::string end;
    bool all_day = false;

    bool operator==(const KeloEventTimes&) const = default;
};

// All-day when the start's date begins with a "%Y-%m-%d" day S: start is S,
// end the day before the exclusive end day (S when that is absent, unreadable
// or not after S), both written "YYYY-MM-DDT00:00:00Z". Otherwise timed: the
// start's date_time (now when unreadable) and the end's (start plus one hour
// when unreadable; an end before the start is kept), written
// "%Y-%m-%dT%H:%M:%SZ" (the fraction dropped). `now` is the fallback start.
// Never fails.
KeloEventTimes remote_event_times(const RemoteEvent& event, EventInstant now = utc_now());

}  // namespace kelo::calendar
