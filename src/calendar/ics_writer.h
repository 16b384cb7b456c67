#pragma once
// Writing iCalendar resources (RFC 5545) from the event object the calendar
// core builds for remote calendars ("summary", "description", "start" and
// "end" with "date" or "dateTime", and the back-end id under
// "extendedProperties" / "private" / "keloEventId"), and patching an existing
// resource so that only the properties this program owns change.
#include "calendar/time_text.h"

#include <date/tz.h>
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::calendar {

// The back-end id of an event object: "keloEventId" under
// "extendedProperties" / "private" when it is a non-empty string.
std::optional<std::string> event_kelo_id(const nlohmann::json& event);

// The owned property lines, in order: SUMMARY (when "summary" is a string),
// DESCRIPTION (when "description" is a string with more than blanks),
// DTSTART and DTEND (a "date" as VALUE=DATE, else a "dateTime" that reads as
// RFC 3339 in UTC, or as a floating clock time of `floating_zone` when one
// is given). No other property is ever written.
std::vector<std::string> write_ics_event_fields(const nlohmann::json& event,
                                                const date::time_zone* floating_zone = nullptr);

// A new VCALENDAR with one VEVENT: `uid`, DTSTAMP `stamp`, the owned lines
// and X-KELO-EVENT-ID when the object has a back-end id. Ids lose their
// control characters. Folded, every line ending in CR LF.
std::string write_vcalendar(std::string_view uid, const nlohmann::json& event, SysSeconds stamp);

// `resource` with its main VEVENT (the one parse_ics_events reads: the first
// without RECURRENCE-ID) updated: SUMMARY and DESCRIPTION when their members
// are present, DTSTART when a new start line is written, DTEND and DURATION
// when a new end line is written, are replaced by the owned lines, which go
// just before END:VEVENT with the back-end id; a start or an end that cannot
// be written leaves the stored one. Nested components, the other VEVENTs and
// every other line stay as they were. The result is refolded with CR LF line
// ends; without a main VEVENT nothing changes. When the stored DTSTART is a
// floating time, the new start and end are written floating as well, as the
// clock times of the user's zone (user_time_zone) the reader took them in.
// With a `stamp` (the time of
// the change), DTSTAMP and LAST-MODIFIED are replaced by it too, so that
// every reader sees that the event changed.
std::string patch_ics_event(std::string_view resource, const nlohmann::json& event,
                            std::optional<SysSeconds> stamp = std::nullopt);

}  // namespace kelo::calendar
