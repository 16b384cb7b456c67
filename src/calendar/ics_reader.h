#pragma once
// Reading one iCalendar resource (RFC 5545) into the RemoteEvent of its main
// event: the first VEVENT without RECURRENCE-ID. Instance overrides are
// skipped; RRULE, RDATE and EXDATE are not read, so a series reads as its
// first occurrence, marked recurring when it has an RRULE or an RDATE. Unreadable values leave their fields empty.
// Floating times (neither "Z" nor TZID) are read in the user's zone
// (user_time_zone), the way the user's clock shows them.
#include "calendar/remote_event.h"

#include <expected>
#include <string_view>
#include <vector>

namespace kelo::calendar {

enum class IcsReadError {
    no_event,  // no complete VEVENT without RECURRENCE-ID
    no_start,  // the main event has no readable DTSTART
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

}  // namespace kelo::calendar
