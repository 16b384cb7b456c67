#include "calendar/ics_reader.h"

#include "calendar/ics_lines.h"
#include "calendar/ics_time.h"
#include "calendar/time_text.h"
#include "calendar/vtimezone.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace kelo::calendar {

namespace {

constexpr long long kDay = 86400;

// The properties an event is read from, and the lines that nest components.
bool read_property(std::string_view name) {
    constexpr std::string_view names[] = {"BEGIN",   "END",           "DTSTART",         "DTEND",  "DURATION",
                                          "SUMMARY", "DESCRIPTION",   "LOCATION",        "STATUS", "LAST-MODIFIED",
                                          "DTSTAMP", "RECURRENCE-ID", "X-KELO-EVENT-ID", "RRULE",  "RDATE"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](std::string_view n) { return text::iequals_ascii(name, n); });
}

struct EventReader {
    std::string_view id;
    const IcsZones& zones;
    RemoteEvent event;
    std::optional<std::chrono::seconds> duration;
    std::string stamp;
    bool overrides = false;

    void reset() {
        event = RemoteEvent{};
        event.id = std::string(id);
        event.status = "confirmed";
        duration.reset();
        stamp.clear();
        overrides = false;
    }

    std::string instant(const IcsProperty& p) const { return parse_ics_datetime({}, p.value).date_time.value_or(""); }

    void apply(const IcsProperty& p) {
        const std::string& n = p.name;
        if (n == "DTSTART") {
            event.start = parse_ics_datetime(p.params, p.value, &zones);
        } else if (n == "DTEND") {
            event.end = parse_ics_datetime(p.params, p.value, &zones);
        } else if (n == "DURATION") {
            duration = parse_ics_duration(p.value);
        } else if (n == "SUMMARY") {
            event.summary = unescape_ics_text(p.value);
        } else if (n == "DESCRIPTION") {
            event.description = unescape_ics_text(p.value);
        } else if (n == "LOCATION") {
            event.location = unescape_ics_text(p.value);
        } else if (n == "STATUS") {
            if (text::iequals_ascii(p.value, "cancelled")) event.status = "cancelled";
        } else if (n == "LAST-MODIFIED") {
            event.updated = instant(p);
        } else if (n == "DTSTAMP") {
            stamp = instant(p);
        } else if (n == "RECURRENCE-ID") {
            overrides = true;
        } else if (n == "RRULE" || n == "RDATE") {
            event.recurring = true;
        } else if (n == "X-KELO-EVENT-ID") {
            std::string_view v = text::trim_ascii(p.value);
            event.kelo_event_id = v.empty() ? std::nullopt : std::optional<std::string>(v);
        }
    }

    void derive_end() {
        if (!event.end.empty()) return;
        const long long secs = duration ? duration->count() : 0;
        if (event.start.date) {
            auto day = read_day(*event.start.date);
            if (!day) return;
            long long n = std::max(secs / kDay, 1LL);
            auto end = *day + date::days{n};
            // Past the last writable day the end falls back to the start.
            if (!in_written_range(SysSeconds{end})) end = *day;
            event.end.date = write_day(end);
        } else if (event.start.date_time) {
            auto start = text::read_rfc3339(*event.start.date_time);
            if (!start) return;
            auto end = *start + std::chrono::seconds{secs};
            event.end.date_time = write_utc(in_written_range(end) ? end : *start);
        }
    }

    std::expected<RemoteEvent, IcsReadError> finish() {
        if (event.updated.empty()) event.updated = stamp;
        if (event.start.empty()) return std::unexpected(IcsReadError::no_start);
        derive_end();
        return std::move(event);
    }
};

// One line inside a VEVENT: the event's own properties are applied; those of
// a component nested in it (an alarm) are skipped, `depth` counting how deep.
void take_event_line(EventReader& r, std::string_view line, int& depth) {
    if (!read_property(ics_line_name(line))) return;
    auto prop = split_ics_property(line);
    if (!prop) return;
    if (prop->name == "BEGIN") {
        ++depth;
    } else if (prop->name == "END") {
        depth = std::max(depth - 1, 0);
    } else if (depth == 0) {
        r.apply(*prop);
    }
}

}  // namespace

std::expected<RemoteEvent, IcsReadError> parse_ics_events(std::string_view id, std::string_view text) {
    const auto lines = unfold_ics_lines(text);
    const IcsZones zones = read_vtimezones(lines);
    EventReader r{id, zones, {}, {}, {}, false};
    r.reset();
    bool in_event = false, complete = false;
    int depth = 0;
    for (const auto& line : lines) {
        if (text::iequals_ascii(line, "BEGIN:VEVENT")) {
            depth = 0;
            if (complete) break;
            in_event = true;
            continue;
        }
        if (text::iequals_ascii(line, "END:VEVENT")) {
            depth = 0;
            if (r.overrides) {
                r.reset();
            } else {
                complete = complete || in_event;  // a stray END keeps a finished event
            }
            in_event = false;
            continue;
        }
        if (in_event) take_event_line(r, line, depth);
    }
    if (!complete) return std::unexpected(IcsReadError::no_event);
    return r.finish();
}

std::vector<RemoteEvent> parse_ics_instances(std::string_view id, std::string_view text) {
    const auto lines = unfold_ics_lines(text);
    const IcsZones zones = read_vtimezones(lines);
    EventReader r{id, zones, {}, {}, {}, false};
    std::vector<RemoteEvent> out;
    bool in_event = false;
    int depth = 0;
    for (const auto& line : lines) {
        if (text::iequals_ascii(line, "BEGIN:VEVENT")) {
            r.reset();
            in_event = true;
            depth = 0;
        } else if (text::iequals_ascii(line, "END:VEVENT")) {
            if (in_event) {
                if (auto event = r.finish()) out.push_back(std::move(*event));
            }
            in_event = false;
        } else if (in_event) {
            take_event_line(r, line, depth);
        }
    }
    return out;
}

}  // namespace kelo::calendar
