/*
 * Turns the unfolded lines of an iCalendar text into events, in one forward pass over the lines
 * after the VTIMEZONEs have been collected. Each line inside a VEVENT goes through take_event_line
 * to one EventReader, which gathers fields until END:VEVENT; finish() then fills in what depends
 * on several properties, so their order within the event does not matter. parse_ics_events runs
 * its own loop and stops after the first main event, while the other two readers share
 * read_each_vevent. The reader is reused between events and must be reset before each; it holds
 * views and references, so the unfolded text and the zones have to outlive it.
 */
#include "calendar/ics_reader.h"

#include "calendar/ics_lines.h"
#include "calendar/ics_time.h"
#include "calendar/time_text.h"
#include "calendar/vtimezone.h"
#include "calendar/zone_names.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace kelo::calendar {

namespace {

constexpr long long kDay = 86400;

// The properties an event is read from, and the lines that nest components.
enum class Prop {
    Begin,
    End,
    Dtstart,
    Dtend,
    Duration,
    Summary,
    Description,
    Location,
    Status,
    LastModified,
    Dtstamp,
    RecurrenceId,
    KeloEventId,
    Rrule,
    Rdate,
    Exdate,
    None
};

// Case-insensitive lookup by position: the index found is cast to Prop, so the table and the
// enumerators before None must stay in the same order. "dtend" matches entry 3, which is
// Prop::Dtend.
Prop read_property(std::string_view name) {
    constexpr std::string_view names[] = {
        "BEGIN",  "END",           "DTSTART", "DTEND",         "DURATION",        "SUMMARY", "DESCRIPTION", "LOCATION",
        "STATUS", "LAST-MODIFIED", "DTSTAMP", "RECURRENCE-ID", "X-KELO-EVENT-ID", "RRULE",   "RDATE",       "EXDATE"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (text::iequals_ascii(name, names[i])) return static_cast<Prop>(i);
    return Prop::None;
}

// A property line read in place: its parameters, and its value as written.
struct PropertyLine {
    Prop prop;
    // Borrowed, as is `value`: an instance is good for the one apply() call it is made for. What
    // has to last longer goes through copy().
    const std::vector<IcsParam>& params;
    std::string_view value;

    IcsProperty copy(std::string_view name) const { return {std::string(name), params, std::string(value)}; }
};

// Collects one event at a time: reset(), then apply() per property, then finish(). `zones`,
// `floating` and `series` are kept across resets because they belong to the whole resource.
struct EventReader {
    std::string_view id;
    const IcsZones& zones;
    // The zone floating times are read in, looked up at the first one.
    std::optional<const date::time_zone*> floating;
    RemoteEvent event;
    std::optional<std::chrono::seconds> duration;
    // A view into the unfolded lines, so those must live until finish() has run.
    std::string_view stamp;  // the value of DTSTAMP, as written
    bool overrides = false;
    IcsSeriesEvent* series = nullptr;  // when set, the recurrence properties are kept in it

    void reset() {
        event = RemoteEvent{};
        event.id = std::string(id);
        event.status = "confirmed";
        duration.reset();
        stamp = {};
        overrides = false;
    }

    // Reads a timestamp without parameters or zones, so a value lacking "Z" is taken as UTC. A
    // bare date or an unreadable value gives an empty string.
    static std::string instant(std::string_view value) { return parse_ics_datetime({}, value).date_time.value_or(""); }

    void apply(const PropertyLine& p) {
        switch (p.prop) {
            case Prop::Dtstart: event.start = read_time(p); break;
            case Prop::Dtend: event.end = read_time(p); break;
            case Prop::Duration: duration = parse_ics_duration(p.value); break;
            case Prop::Summary: event.summary = unescape_ics_text(p.value); break;
            case Prop::Description: event.description = unescape_ics_text(p.value); break;
            case Prop::Location: event.location = unescape_ics_text(p.value); break;
            case Prop::Status:
                // Other values, such as TENTATIVE, leave the "confirmed" set by reset().
                if (text::iequals_ascii(p.value, "cancelled")) event.status = "cancelled";
                break;
            case Prop::LastModified: event.updated = instant(p.value); break;
            // Read only when the event has no LAST-MODIFIED (in finish).
            case Prop::Dtstamp: stamp = p.value; break;
            case Prop::RecurrenceId: overrides = true; break;
            case Prop::Rrule:
            case Prop::Rdate: event.recurring = true; break;
            case Prop::Exdate: break;
            case Prop::KeloEventId: {
                std::string_view v = text::trim_ascii(p.value);
                // A blank value counts as no id, not as an empty one.
                event.kelo_event_id = v.empty() ? std::nullopt : std::optional<std::string>(v);
                break;
            }
            case Prop::Begin:
            case Prop::End:
            case Prop::None: break;
        }
        // Runs after the switch, so a series gets the raw properties in addition to the parsed
        // event fields.
        if (series) keep_series(p);
    }

    EventTime read_time(const PropertyLine& p) {
        // The optional records that the lookup was done, even when it gave null; a null zone makes
        // parse_ics_datetime read the time as UTC.
        if (!floating && is_floating_ics_time(p.params, p.value)) floating = user_time_zone();
        return parse_ics_datetime(p.params, p.value, &zones, floating.value_or(nullptr));
    }

    void keep_series(const PropertyLine& p) {
        switch (p.prop) {
            case Prop::Dtstart: series->start = p.copy("DTSTART"); break;
            case Prop::RecurrenceId: series->recurrence_id = p.copy("RECURRENCE-ID"); break;
            case Prop::Rrule:
                // The first RRULE wins, whereas a repeated DTSTART or RECURRENCE-ID overwrites the
                // earlier one.
                if (!series->rrule) series->rrule = std::string(text::trim_ascii(p.value));
                break;
            case Prop::Rdate: series->rdates.push_back(p.copy("RDATE")); break;
            case Prop::Exdate: series->exdates.push_back(p.copy("EXDATE")); break;
            default: break;
        }
    }

    // Fills a missing end from the start and DURATION; an end already read takes precedence. It
    // must wait for the whole event, since DURATION may come before DTSTART.
    void derive_end() {
        if (!event.end.empty()) return;
        const long long secs = duration ? duration->count() : 0;
        if (event.start.date) {
            auto day = read_day(*event.start.date);
            if (!day) return;
            // Whole days, rounded down, with a minimum of one: PT36H is 129600 s, giving 1 day,
            // and P2D from 2024-03-01 ends on 2024-03-03. A missing or unreadable DURATION counts
            // as 0 s and so gives 1 day too.
            long long n = std::max(secs / kDay, 1LL);
            auto end = *day + date::days{n};
            // Past the last writable day the end falls back to the start.
            if (!in_written_range(SysSeconds{end})) end = *day;
            event.end.date = write_day(end);
        } else if (event.start.date_time) {
            auto start = text::read_rfc3339(*event.start.date_time);
            if (!start) return;
            auto end = *start + std::chrono::seconds{secs};
            // An end outside the writable range falls back to the start, as for all-day events.
            event.end.date_time = write_utc(in_written_range(end) ? end : *start);
        }
    }

    // Moves the event out, so the reader needs a reset() before it takes another one.
    std::expected<RemoteEvent, IcsReadError> finish() {
        if (event.updated.empty() && !stamp.empty()) event.updated = instant(stamp);
        if (event.start.empty()) return std::unexpected(IcsReadError::NoStart);
        derive_end();
        return std::move(event);
    }
};

// One line inside a VEVENT: the event's own properties are applied; those of
// a component nested in it (an alarm) are skipped, `depth` counting how deep.
void take_event_line(EventReader& r, std::string_view line, int& depth) {
    const std::string_view name = ics_line_name(line);
    const Prop prop = read_property(name);
    if (prop == Prop::None) return;
    // Most lines have no parameters: their value is read in place.
    static const std::vector<IcsParam> kNoParams;
    std::optional<IcsProperty> split;
    std::string_view value;
    // A colon right after the name means no parameters, which spares the split and its
    // allocations.
    if (name.size() < line.size() && line[name.size()] == ':') {
        value = line.substr(name.size() + 1);
    } else {
        split = split_ics_property(line);
        if (!split) return;
        // The same text as split->value, but in the line, which outlives
        // this call (DTSTAMP keeps its value until the event is done).
        value = line.substr(line.find(':') + 1);
    }
    if (prop == Prop::Begin) {
        // BEGIN:VALARM raises the depth to 1, so the alarm's DESCRIPTION does not replace the
        // event's; END:VALARM brings it back to 0.
        ++depth;
    } else if (prop == Prop::End) {
        // Clamped so that a stray END cannot push the depth below 0, where the event's remaining
        // properties would be skipped.
        depth = std::max(depth - 1, 0);
    } else if (depth == 0) {
        r.apply({prop, split ? split->params : kNoParams, value});
    }
}

}  // namespace

std::expected<RemoteEvent, IcsReadError> parse_ics_events(std::string_view id, std::string_view text) {
    const IcsLineViews unfolded(text);
    const auto lines = unfolded.lines();
    // Collected before any event is read, so a VTIMEZONE that follows the event using it is still
    // found.
    const IcsZones zones = read_vtimezones(lines);
    EventReader r{id, zones, std::nullopt, {}, {}, {}, false};
    r.reset();
    bool in_event = false, complete = false;
    int depth = 0;
    for (const auto& line : lines) {
        if (text::iequals_ascii(line, "BEGIN:VEVENT")) {
            depth = 0;
            // The main event is finished, so later blocks must not write into the same reader.
            if (complete) break;
            in_event = true;
            continue;
        }
        if (text::iequals_ascii(line, "END:VEVENT")) {
            depth = 0;
            // RECURRENCE-ID may stand anywhere in the block, so an override is recognized at its
            // end and its fields are dropped then.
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
    if (!complete) return std::unexpected(IcsReadError::NoEvent);
    return r.finish();
}

namespace {

// Every complete VEVENT of `lines`, read by `r`: `begin` before its first
// line, `done` with the event once it ends with a readable start.
template <typename Begin, typename Done>
void read_each_vevent(std::span<const std::string_view> lines, EventReader& r, Begin begin, Done done) {
    bool in_event = false;
    int depth = 0;
    for (const auto& line : lines) {
        if (text::iequals_ascii(line, "BEGIN:VEVENT")) {
            begin();
            // A BEGIN inside an unfinished event discards what was gathered and starts afresh.
            r.reset();
            in_event = true;
            depth = 0;
        } else if (text::iequals_ascii(line, "END:VEVENT")) {
            if (in_event) {
                // An event without a readable start is dropped here without calling `done`;
                // whatever the caller gathered for it is cleared by the next `begin`.
                if (auto event = r.finish()) done(std::move(*event));
            }
            in_event = false;
        } else if (in_event) {
            take_event_line(r, line, depth);
        }
    }
}

}  // namespace

std::vector<RemoteEvent> parse_ics_instances(std::string_view id, std::string_view text) {
    const IcsLineViews unfolded(text);
    const auto lines = unfolded.lines();
    const IcsZones zones = read_vtimezones(lines);
    EventReader r{id, zones, std::nullopt, {}, {}, {}, false};
    std::vector<RemoteEvent> out;
    read_each_vevent(
        lines, r, [] {}, [&](RemoteEvent event) { out.push_back(std::move(event)); });
    return out;
}

IcsSeriesResource read_ics_series(std::string_view id, std::string_view text) {
    const IcsLineViews unfolded(text);
    const auto lines = unfolded.lines();
    IcsSeriesResource out{read_vtimezones(lines), user_time_zone(), {}};
    // Passing out.floating makes the optional engaged even when the pointer is null, so the events
    // are read in the same zone that is handed back in `out`.
    EventReader r{id, out.zones, out.floating, {}, {}, {}, false};
    IcsSeriesEvent pending;
    // keep_series fills `pending` while the lines are read, before the finished event joins it in
    // `done`.
    r.series = &pending;
    read_each_vevent(
        lines, r, [&] { pending = IcsSeriesEvent{}; },
        [&](RemoteEvent event) {
            pending.event = std::move(event);
            out.events.push_back(std::move(pending));
            // A moved-from optional still holds a value, and a leftover rrule would block the next
            // one from being stored.
            pending = IcsSeriesEvent{};
        });
    return out;
}

}  // namespace kelo::calendar
