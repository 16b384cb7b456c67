#include "calendar/zone_names.h"

#include "calendar/windows_zones.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

namespace kelo::calendar {

const date::time_zone* tzdb_zone(std::string_view name) {
    // The zoneinfo folder also holds the machine's own zone under these
    // names, which no calendar means.
    if (name.empty() || name == "localtime" || name == "posixrules") return nullptr;
    try {
        const auto& zones = date::get_tzdb().zones;
        auto it = std::lower_bound(zones.begin(), zones.end(), name,
                                   [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
        if (it == zones.end() || it->name() != name) return nullptr;
        return &*it;
    } catch (const std::exception&) {
        return nullptr;  // no readable zoneinfo on this system
    }
}

std::optional<std::string_view> windows_zone_to_iana(std::string_view name) {
    const auto table = windows_zone_table();
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const WindowsZone& entry, std::string_view n) { return entry.windows < n; });
    if (it == table.end() || it->windows != name) return std::nullopt;
    return it->iana;
}

const date::time_zone* find_time_zone(std::string_view tzid) {
    if (const auto* zone = tzdb_zone(tzid)) return zone;
    if (!tzid.empty() && tzid.front() == '/') {
        // A vendor prefix: drop leading segments until a zone name is left.
        for (std::size_t slash = tzid.find('/', 1); slash != std::string_view::npos;
             slash = tzid.find('/', slash + 1)) {
            if (const auto* zone = tzdb_zone(tzid.substr(slash + 1))) return zone;
        }
    }
    if (auto iana = windows_zone_to_iana(tzid)) return tzdb_zone(*iana);
    return nullptr;
}

const date::time_zone* user_time_zone() {
    try {
        if (const char* tz = std::getenv("TZ"); tz && *tz) {
            std::string_view name(tz);
            if (name.front() == ':') name.remove_prefix(1);
            constexpr std::string_view kZoneinfo = "/usr/share/zoneinfo/";
            if (name.starts_with(kZoneinfo)) name.remove_prefix(kZoneinfo.size());
            if (const auto* zone = tzdb_zone(name)) return zone;
            // A link of the database ("UTC", "Brazil/East"), which only
            // locate_zone follows; anything else is left to the system.
            if (!name.empty() && name != "localtime" && name != "posixrules" && !name.starts_with('/'))
                return date::locate_zone(name);
        }
    } catch (const std::exception&) {
        // TZ names no zone of the database: the system's zone below.
    }
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return nullptr;  // no readable /etc/localtime or zoneinfo
    }
}

}  // namespace kelo::calendar
