#pragma once
// Small texts of the CalDAV client beside the multistatus reader: the calendar
// id inside an href, calendar colours, the event that stands for a removed
// resource, and XML escaping for request bodies.
#include "calendar/remote_event.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelo::calendar {

// The id in ".../calendar/dav/<id>/events...", percent-decoded; none when the
// href has no such part or the id is no valid UTF-8.
std::optional<std::string> caldav_calendar_id_from_href(std::string_view href);

// "#RRGGBBAA" (nine ASCII characters) cut to "#RRGGBB"; anything else as it is.
std::string caldav_color(std::string_view color);

// A RemoteEvent with `href` as id, status "cancelled" and nothing else.
RemoteEvent caldav_removed_event(std::string_view href);

// '&', '<', '>' and '"' as entity references; the apostrophe stays.
std::string xml_escape(std::string_view text);

}  // namespace kelo::calendar
