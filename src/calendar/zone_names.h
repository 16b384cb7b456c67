#pragma once
// Turning an iCalendar TZID into a zone of the system's time-zone database.
// Names are only ever looked up in the database's list of zones, never used
// as paths.
#include <date/tz.h>

#include <optional>
#include <string_view>

namespace kelo::calendar {

// The zone named exactly `name` (letter case counts), or none.
const date::time_zone* tzdb_zone(std::string_view name);

// The IANA name of a Windows zone name ("E. South America Standard Time"),
// after the CLDR mapping of its main territory; none for other names.
std::optional<std::string_view> windows_zone_to_iana(std::string_view name);

// The zone a TZID names: an IANA name as it stands; one behind a vendor
// prefix ("/mozilla.org/20050126_1/America/Sao_Paulo"); a Windows zone name.
// None for anything else.
const date::time_zone* find_time_zone(std::string_view tzid);

// The zone of the user's clock, the one the window shows times in: the zone
// the TZ environment variable names (":" before it allowed, a link such as
// "UTC" included), else the system's (/etc/localtime); none when neither
// names a zone of the database. Read on every call, never cached.
const date::time_zone* user_time_zone();

}  // namespace kelo::calendar
