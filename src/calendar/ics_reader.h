#pragma once
// Reading one iCalendar resource (RFC 5545) into the RemoteEvent of its main
// event: the first VEVENT without RECURRENCE-ID. Instance overrides are
// skipped; RRULE, RDATE and EXDATE are not read, so a series reads as its
// first occurrence, marked recurring when it has an RRULE or an RDATE. Unreadable values leave their fields empty.
// Floating times (neither "Z" nor TZID) are read in the user's zone
// (user_time_zone), the way the user's clock shows them. read_ics_series
// keeps the recurrence properties as well, for the calendar view's
// expansion of series (ics_series.h).
#include "calendar/ics_lines.h"
#include "calendar/remote_event.h"
#include "calendar/vtimezone.h"

#include <date/tz.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::calendar {

enum class IcsReadError {
    NoEvent,  // no complete VEVENT without RECURRENCE-ID
    NoStart,  // the main event has no readable DTSTART
};

// The main event of `text`, with `id` (the resource's href) as its id; its
// status is "confirmed" unless STATUS is CANCELLED. A start is required: an
// event whose DTSTART is missing or unreadable is refused, so that no caller
// invents one. Without a readable DTEND the end is the start plus DURATION
// (whole days, at least one, for an all-day event; the start itself for a
// timed one without DURATION).
std::expected<RemoteEvent, IcsReadError> parse_ics_events(std::string_view id, std::string_view text);

// Every complete VEVENT of `text`, instance overrides included, each read as
// above (`id` as the id of all of them), in order; those without a readable
// start are left out. For answers whose recurrences the server expanded into
// one VEVENT with RECURRENCE-ID per instance.
std::vector<RemoteEvent> parse_ics_instances(std::string_view id, std::string_view text);

// One VEVENT as a series expansion needs it: the event as
// parse_ics_instances reads it, and the properties of its recurrence as
// written (at the event's own level, not those of an alarm in it).
struct IcsSeriesEvent {
    RemoteEvent event;
    std::optional<IcsProperty> start;          // DTSTART
    std::optional<IcsProperty> recurrence_id;  // set on a block that overrides one instance
    std::optional<std::string> rrule;          // the value of the first RRULE, trimmed
    std::vector<IcsProperty> rdates;           // each RDATE line (a value may list several)
    std::vector<IcsProperty> exdates;          // each EXDATE line
};

// A resource as parse_ics_instances reads it, with the recurrence properties
// of each event, its VTIMEZONEs and the zone its floating times were read in
// (none: UTC), which the times of the properties are read with.
struct IcsSeriesResource {
    IcsZones zones;
    const date::time_zone* floating = nullptr;
    std::vector<IcsSeriesEvent> events;
};
IcsSeriesResource read_ics_series(std::string_view id, std::string_view text);

}  // namespace kelo::calendar
