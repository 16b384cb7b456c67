#include "calendar/zone_vtimezone.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace kelo::calendar {

namespace {

// "+HHMM" or "-HHMM" (seconds of an offset are dropped, as most zones have none).
std::string offset_text(std::chrono::seconds offset) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offset).count();
    const auto magnitude = minutes < 0 ? -minutes : minutes;
    return fmt::format("{}{:02}{:02}", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string local_text(date::local_seconds t) {
    const auto day = date::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> hms{t - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

}  // namespace

std::string zone_vcalendar(const date::time_zone& zone, SysSeconds from, SysSeconds to) {
    constexpr SysSeconds kEarliest{date::sys_days{date::year{1601} / 1 / 1}};
    const SysSeconds start = std::max(from, kEarliest);
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Kelo//Kelo Client//PT\r\nBEGIN:VTIMEZONE\r\nTZID:" +
                      std::string(zone.name()) + "\r\n";
    auto info = zone.get_info(start);
    for (std::size_t n = 0; n < kMaxWrittenObservances; ++n) {
        const bool first = n == 0;
        const SysSeconds onset = first ? start : info.begin;
        const auto before = first ? info.offset : zone.get_info(info.begin - std::chrono::seconds{1}).offset;
        const char* kind = info.save == std::chrono::minutes{0} ? "STANDARD" : "DAYLIGHT";
        out += fmt::format("BEGIN:{}\r\nDTSTART:{}\r\nTZOFFSETFROM:{}\r\nTZOFFSETTO:{}\r\n", kind,
                           local_text(date::local_seconds{(onset + before).time_since_epoch()}), offset_text(before),
                           offset_text(info.offset));
        if (!info.abbrev.empty()) out += "TZNAME:" + info.abbrev + "\r\n";
        out += fmt::format("END:{}\r\n", kind);
        if (info.end >= to || info.end <= info.begin) break;
        info = zone.get_info(info.end);
    }
    return out + "END:VTIMEZONE\r\nEND:VCALENDAR\r\n";
}

}  // namespace kelo::calendar
