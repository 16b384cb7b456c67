#pragma once
// The conversions between a back-end event and a remote one: the back end's
// "event" object built from a remote event, and the Google event resource
// built from a back-end event (the CalDAV calendar writes iCalendar from the
// same resource). Both are pure and never fail; unreadable times take the
// fallbacks below, and `now` is the only outside input.
#include <nlohmann/json.hpp>

#include "calendar/event_times.h"
#include "calendar/kelo_event.h"
#include "calendar/remote_event.h"

namespace kelo::calendar {

// The "event" object of `document` (a copy with all its members; empty when
// there is no document or its "event" is not an object) with "start", "end",
// "all_day" from remote_event_times and "description" replaced by the remote
// event's. The title is not part of it: it travels as the event's name.
nlohmann::json kelo_event_object(const nlohmann::json* document, const RemoteEvent& event,
                                 EventInstant now = utc_now());

// Exactly "summary" (the name), "description" (also when empty), "start",
// "end" and "extendedProperties" / "private" / "keloEventId" (the id).
// All-day: {"date"} of the start's day (today in UTC when unreadable) and of
// the day after the last day (the end's day when after the start, else the
// start's). Timed: {"dateTime"} in UTC with the offset "+00:00" and a fraction
// of 3, 6 or 9 digits only when not zero; the start is now when unreadable,
// the end the start plus one hour when unreadable or not after the start.
nlohmann::json google_event_json(const KeloEvent& event, EventInstant now = utc_now());

}  // namespace kelo::calendar
