#pragma once
// The Windows zone names and the IANA zone that CLDR maps each to for its
// main territory ("001"). The table is generated at build time from CLDR's
// windowsZones.xml (Debian's unicode-cldr-core) by tools/gen_windows_zones.py.
#include <span>
#include <string_view>

namespace kelo::calendar {

struct WindowsZone {
    std::string_view windows;
    std::string_view iana;
};

// Sorted by Windows name (byte order).
std::span<const WindowsZone> windows_zone_table();

}  // namespace kelo::calendar
