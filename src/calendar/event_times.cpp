#include "calendar/event_times.h"

#include <chrono>
#include <string>

#include "model/unicode_space.h"
#include "text/rfc3339.h"

namespace kelo::calendar {

namespace {

// The first ten bytes of `text` as "%Y-%m-%d"; read_day takes ASCII only, so
// a character cut at the tenth byte never reads.
std::optional<date::sys_days> leading_day(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    return read_day(text.substr(0, 10));
}

// "%Y-%m-%dT%H:%M:%S" (19 bytes) or "%Y-%m-%dT%H:%M" (16 bytes), as UTC.
std::optional<SysSeconds> local_date_time(std::string_view text) {
    if (text.size() != 19 && text.size() != 16) return std::nullopt;
    if (text[10] != 'T') return std::nullopt;
    std::string full(text);
    full += text.size() == 16 ? ":00Z" : "Z";
    return text::read_rfc3339(full);
}

SysSeconds now_seconds() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string midnight(date::sys_days day) { return write_day(day) + "T00:00:00Z"; }

}  // namespace

std::optional<SysSeconds> parse_event_time(std::string_view text) {
    text = model::trim_unicode_space(text);
    if (text.empty()) return std::nullopt;
    if (auto t = text::read_rfc3339(text)) return t;
    if (auto t = local_date_time(text)) return t;
    if (auto day = leading_day(text)) return SysSeconds{*day};
    return std::nullopt;
}

KeloEventTimes remote_event_times(const RemoteEvent& event) {
    if (auto start = event.start.date ? leading_day(*event.start.date) : std::nullopt) {
        auto end = event.end.date ? leading_day(*event.end.date) : std::nullopt;
        date::sys_days last = (end ? *end : *start + date::days{1}) - date::days{1};
        if (last < *start) last = *start;
        return {midnight(*start), midnight(last), true};
    }
    auto read = [](const std::optional<std::string>& text) { return text ? parse_event_time(*text) : std::nullopt; };
    SysSeconds start = read(event.start.date_time).value_or(now_seconds());
    SysSeconds end = read(event.end.date_time).value_or(start + std::chrono::hours{1});
    return {write_utc(start), write_utc(end), false};
}

}  // namespace kelo::calendar
