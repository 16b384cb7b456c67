#include "calendar/ics_series.h"

#include "calendar/ics_reader.h"
#include "calendar/ics_time.h"
#include "text/ascii.h"
#include "text/rfc3339.h"

#include <fmt/format.h>
#include <libical/ical.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kelo::calendar {

namespace {

using std::chrono::seconds;

// How far past the window's end a rule is followed, and how far before its
// start a rule without COUNT begins: more than any offset moves a clock time.
constexpr seconds kPastTheWindow{2 * 86400};

// The length of every instance: the main event's.
struct SeriesLength {
    seconds timed{0};    // a timed instance
    date::days days{1};  // an all-day instance, at least one day
};

// How the series' times are read and compared: as the reader reads DTSTART,
// and as instants (a day from midnight in the user's zone).
class SeriesTimes {
public:
    explicit SeriesTimes(const IcsSeriesResource& resource) : resource_(resource) {}

    EventTime read(const std::vector<IcsParam>& params, std::string_view value) const {
        return parse_ics_datetime(params, value, &resource_.zones, resource_.floating);
    }

    std::optional<SysSeconds> instant(const EventTime& t) const {
        if (t.date_time) return text::read_rfc3339(*t.date_time);
        if (!t.date) return std::nullopt;
        auto day = read_day(*t.date);
        if (!day) return std::nullopt;
        if (!resource_.floating) return SysSeconds{*day};
        return resource_.floating->to_sys(date::local_days{day->time_since_epoch()}, date::choose::earliest);
    }

private:
    const IcsSeriesResource& resource_;
};

SeriesLength series_length(const RemoteEvent& main, const SeriesTimes& times) {
    SeriesLength out;
    if (main.start.date) {
        auto start = read_day(*main.start.date);
        auto end = main.end.date ? read_day(*main.end.date) : std::nullopt;
        if (start && end && *end > *start) out.days = *end - *start;
        out.timed = out.days;
    } else {
        auto start = times.instant(main.start), end = times.instant(main.end);
        if (start && end && *end > *start) out.timed = *end - *start;
        out.days = std::max(date::days{1}, std::chrono::floor<date::days>(out.timed));
    }
    return out;
}

// `event` moved to `start`, lasting `length`.
RemoteEvent series_instance(RemoteEvent event, const EventTime& start, const SeriesLength& length) {
    event.start = start;
    event.end = {};
    if (start.date) {
        if (auto day = read_day(*start.date)) {
            auto end = *day + length.days;
            event.end.date = write_day(in_written_range(SysSeconds{end}) ? end : *day);
        }
    } else if (start.date_time) {
        if (auto s = text::read_rfc3339(*start.date_time)) {
            auto end = *s + length.timed;
            event.end.date_time = write_utc(in_written_range(end) ? end : *s);
        }
    }
    return event;
}

// Whether an event of these bounds touches [from, to) (RFC 4791 section
// 9.9: one without length touches it when it starts in it).
bool touches_window(const RemoteEvent& e, const SeriesTimes& times, SysSeconds from, SysSeconds to) {
    auto start = times.instant(e.start), end = times.instant(e.end);
    if (!start) return false;
    if (!end || *end < *start) end = start;
    return *start < to && (*end > from || (*end == *start && *start >= from));
}

// The comma-separated values of RDATE and EXDATE lines, each read as a
// start (a PERIOD counts by its start).
std::vector<EventTime> listed_times(const std::vector<IcsProperty>& lines, const SeriesTimes& times) {
    std::vector<EventTime> out;
    for (const auto& line : lines) {
        std::string_view rest = line.value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view piece = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            piece = piece.substr(0, piece.find('/'));
            EventTime t = times.read(line.params, piece);
            if (!t.empty()) out.push_back(std::move(t));
        }
    }
    return out;
}

// The key a recurrence set is kept by: the reader's text of the start, so
// that equal starts meet, in the order of time for starts of one kind.
std::string set_key(const EventTime& t) { return t.date ? *t.date : t.date_time.value_or(""); }

// DTSTART as the clock time libical iterates in.
struct RuleStart {
    icaltimetype local = icaltime_null_time();
    bool utc = false;  // written with "Z"
};

void set_day(icaltimetype& t, date::sys_days day) {
    const date::year_month_day ymd{day};
    t.year = int(ymd.year());
    t.month = int(unsigned(ymd.month()));
    t.day = int(unsigned(ymd.day()));
}

std::optional<RuleStart> rule_start(const IcsProperty& dtstart) {
    std::string_view value = text::trim_ascii(dtstart.value);
    RuleStart out;
    if (first_ics_param(dtstart.params, "VALUE") == "DATE" || value.size() == 8) {
        auto day = read_basic_date(value);
        if (!day) return std::nullopt;
        set_day(out.local, *day);
        out.local.is_date = 1;
        return out;
    }
    out.utc = !value.empty() && value.back() == 'Z';
    if (out.utc) value.remove_suffix(1);
    auto local = read_basic_date_time(value);
    if (!local) return std::nullopt;
    const auto day = std::chrono::floor<date::days>(*local);
    const date::hh_mm_ss hms{*local - day};
    set_day(out.local, date::sys_days{day.time_since_epoch()});
    out.local.hour = int(hms.hours().count());
    out.local.minute = int(hms.minutes().count());
    out.local.second = int(hms.seconds().count());
    return out;
}

// An occurrence libical gives, written as DTSTART is written and read with
// DTSTART's parameters.
EventTime rule_occurrence(const icaltimetype& t, const RuleStart& start, const IcsProperty& dtstart,
                          const SeriesTimes& times) {
    const std::string value = t.is_date ? fmt::format("{:04}{:02}{:02}", t.year, t.month, t.day)
                                        : fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{}", t.year, t.month, t.day,
                                                      t.hour, t.minute, t.second, start.utc ? "Z" : "");
    return times.read(dtstart.params, value);
}

SysSeconds utc_fields(const icaltimetype& t) {
    return date::sys_days{date::year{t.year} / t.month / t.day} + std::chrono::hours{t.hour} +
           std::chrono::minutes{t.minute} + seconds{t.second};
}

struct RuleIterator {
    void operator()(icalrecur_iterator* it) const { icalrecur_iterator_free(it); }
};
using RuleIteratorPtr = std::unique_ptr<icalrecur_iterator, RuleIterator>;

// The rule of an RRULE value; none when libical cannot read it, and for a
// calendar scale other than the Gregorian one.
std::optional<icalrecurrencetype> read_recurrence_rule(const std::string& value) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(value.c_str());
    if (rule.rscale) {
        const bool gregorian = text::iequals_ascii(rule.rscale, "GREGORIAN");
        icalmemory_free_buffer(rule.rscale);
        rule.rscale = nullptr;
        if (!gregorian) return std::nullopt;
    }
    if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
    return rule;
}

// Calls `take` with each start of the rule, in order, until it returns
// false, the rule ends, or kMaxRuleSteps starts were looked at. A rule
// without COUNT starts shortly before `from`, the earliest start wanted.
template <typename Take>
void each_rule_start(const std::string& value, const IcsProperty& dtstart, const SeriesTimes& times, SysSeconds from,
                     Take take) {
    auto rule = read_recurrence_rule(value);
    auto start = rule_start(dtstart);
    if (!rule || !start) return;
    // libical compares UNTIL with the clock times it iterates; a UTC UNTIL of
    // a timed start is compared here, as the instant it is.
    std::optional<SysSeconds> until;
    if (!start->local.is_date && !icaltime_is_null_time(rule->until) && icaltime_is_utc(rule->until)) {
        until = utc_fields(rule->until);
        rule->until = icaltime_null_time();
    }
    RuleIteratorPtr it(icalrecur_iterator_new(*rule, start->local));
    if (!it) return;
    if (rule->count == 0) {
        // Clock times and instants differ by less than a day.
        const SysSeconds jump = from - kPastTheWindow;
        if (jump > utc_fields(start->local) + kPastTheWindow) {
            icaltimetype near = start->local;
            set_day(near, std::chrono::floor<date::days>(jump));
            if (!icalrecur_iterator_set_start(it.get(), near)) it.reset(icalrecur_iterator_new(*rule, start->local));
            if (!it) return;
        }
    }
    for (std::size_t step = 0; step < kMaxRuleSteps; ++step) {
        const icaltimetype t = icalrecur_iterator_next(it.get());
        if (icaltime_is_null_time(t)) return;
        EventTime when = rule_occurrence(t, *start, dtstart, times);
        auto instant = times.instant(when);
        if (!instant) continue;
        if (until && *instant > *until) return;
        if (!take(std::move(when), *instant)) return;
    }
}

}  // namespace

std::optional<std::vector<RemoteEvent>> expand_ics_series(std::string_view id, std::string_view text, SysSeconds from,
                                                          SysSeconds to, std::size_t max_instances) {
    // libical sets up its UTC zone at the first use, unguarded; the view
    // may expand on several threads at once.
    static std::once_flag utc_zone_ready;
    std::call_once(utc_zone_ready, [] { icaltimezone_get_utc_timezone(); });
    const IcsSeriesResource resource = read_ics_series(id, text);
    const auto main = std::find_if(resource.events.begin(), resource.events.end(),
                                   [](const IcsSeriesEvent& e) { return !e.recurrence_id; });
    if (main == resource.events.end() || !main->start || (!main->rrule && main->rdates.empty())) return std::nullopt;
    const SeriesTimes times(resource);
    const SeriesLength length = series_length(main->event, times);

    std::vector<const IcsSeriesEvent*> overrides;
    for (const auto& e : resource.events)
        if (e.recurrence_id) overrides.push_back(&e);
    const std::vector<EventTime> excluded = listed_times(main->exdates, times);

    // The starts whose instances touch the window; enough of them that the
    // exclusions and overrides still leave `max_instances`.
    const std::size_t limit = max_instances + excluded.size() + overrides.size();
    std::map<std::string, EventTime> starts;
    auto add = [&](EventTime start) {
        if (starts.size() < limit && touches_window(series_instance(main->event, start, length), times, from, to))
            starts.emplace(set_key(start), std::move(start));
    };
    add(main->event.start);
    for (auto& t : listed_times(main->rdates, times)) add(std::move(t));
    if (main->rrule) {
        const SysSeconds earliest = from - length.timed;
        each_rule_start(*main->rrule, *main->start, times, earliest, [&](EventTime when, SysSeconds instant) {
            if (instant >= to + kPastTheWindow) return false;
            // Ends before the window: no instance to build.
            if (instant + length.timed < from) return true;
            add(std::move(when));
            return starts.size() < limit;
        });
    }
    for (const auto& t : excluded) starts.erase(set_key(t));
    for (const auto* o : overrides)
        starts.erase(set_key(times.read(o->recurrence_id->params, o->recurrence_id->value)));

    std::vector<RemoteEvent> out;
    out.reserve(starts.size() + overrides.size());
    for (const auto& [key, start] : starts) out.push_back(series_instance(main->event, start, length));
    for (const auto* o : overrides) {
        RemoteEvent e = o->event;
        auto start = times.instant(e.start), end = times.instant(e.end);
        if (start && (!end || *end < *start)) {
            const EventTime own_start = e.start;
            e = series_instance(std::move(e), own_start, length);
        }
        if (touches_window(e, times, from, to)) out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(), [&](const RemoteEvent& a, const RemoteEvent& b) {
        return times.instant(a.start) < times.instant(b.start);
    });
    if (out.size() > max_instances) out.resize(max_instances);
    return out;
}

}  // namespace kelo::calendar
