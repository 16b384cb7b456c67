#include "calendar/event_times.h"

#include <chrono>
#include <string>

#include "text/rfc3339.h"
#include "text/unicode_space.h"

namespace kelo::calendar {

namespace {

// "%Y-%m-%dT%H:%M:%S" (19 bytes) or "%Y-%m-%dT%H:%M" (16 bytes), as UTC.
std::optional<EventInstant> local_date_time(std::string_view text) {
    if (text.size() != 19 && text.size() != 16) return std::nullopt;
    if (text[10] != 'T') return std::nullopt;
    std::string full(text);
    full += text.size() == 16 ? ":00Z" : "Z";
    return text::read_rfc3339_precise(full);
}

std::string midnight(date::sys_days day) { return write_day(day) + "T00:00:00Z"; }

}  // namespace

EventInstant utc_now() {
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto whole = std::chrono::floor<std::chrono::seconds>(now);
    return {whole, now - whole};
}

// read_day takes ASCII only, so a character cut at the tenth byte never reads.
std::optional<date::sys_days> read_leading_day(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    return read_day(text.substr(0, 10));
}

std::optional<EventInstant> parse_event_time(std::string_view text) {
    text = text::trim_unicode_space(text);
    if (text.empty()) return std::nullopt;
    if (auto t = text::read_rfc3339_precise(text)) return t;
    if (auto t = local_date_time(text)) return t;
    if (auto day = read_leading_day(text)) return EventInstant{SysSeconds{*day}};
    return std::nullopt;
}

KeloEventTimes remote_event_times(const RemoteEvent& event, EventInstant now) {
    if (auto start = event.start.date ? read_leading_day(*event.start.date) : std::nullopt) {
        auto end = event.end.date ? read_leading_day(*event.end.date) : std::nullopt;
        date::sys_days last = (end ? *end : *start + date::days{1}) - date::days{1};
        if (last < *start) last = *start;
        return {midnight(*start), midnight(last), true};
    }
    auto read = [](const std::optional<std::string>& text) { return text ? parse_event_time(*text) : std::nullopt; };
    EventInstant start = read(event.start.date_time).value_or(now);
    EventInstant end =
        read(event.end.date_time).value_or(EventInstant{start.seconds + std::chrono::hours{1}, start.fraction});
    return {write_utc(start.seconds), write_utc(end.seconds), false};
}

}  // namespace kelo::calendar
