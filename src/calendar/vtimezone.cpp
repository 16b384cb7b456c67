#include "calendar/vtimezone.h"

#include "calendar/ics_lines.h"
#include "text/ascii.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kelo::calendar {

namespace {

using std::chrono::seconds;

struct Transition {
    SysSeconds at;
    seconds from;
    seconds to;
};

std::optional<int> to_int(std::string_view s) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// "+HHMM" or "-HHMMSS".
std::optional<seconds> read_offset(std::string_view s) {
    s = text::trim_ascii(s);
    if (s.size() != 5 && s.size() != 7) return std::nullopt;
    if (s[0] != '+' && s[0] != '-') return std::nullopt;
    if (!std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    auto h = *to_int(s.substr(1, 2)), m = *to_int(s.substr(3, 2)), sec = s.size() == 7 ? *to_int(s.substr(5, 2)) : 0;
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    seconds v = std::chrono::hours{h} + std::chrono::minutes{m} + seconds{sec};
    return s[0] == '-' ? -v : v;
}

std::optional<unsigned> read_weekday(std::string_view s) {
    constexpr std::string_view names[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    for (unsigned i = 0; i < 7; ++i)
        if (s == names[i]) return i;
    return std::nullopt;
}

std::optional<YearlyRule> read_rule(std::string_view value) {
    YearlyRule rule;
    bool yearly = false;
    for (std::string_view rest = text::trim_ascii(value); !rest.empty();) {
        std::size_t semi = rest.find(';');
        std::string_view part = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key = text::to_upper_ascii(part.substr(0, eq));
        std::string val = text::to_upper_ascii(part.substr(eq + 1));
        if (key == "FREQ") {
            yearly = val == "YEARLY";
        } else if (key == "BYMONTH") {
            auto m = to_int(val);
            if (!m || *m < 1 || *m > 12) return std::nullopt;
            rule.month = static_cast<unsigned>(*m);
        } else if (key == "BYDAY") {
            std::string_view d = val;
            if (d.find(',') != std::string_view::npos) return std::nullopt;
            if (d.size() < 2) return std::nullopt;
            rule.weekday = read_weekday(d.substr(d.size() - 2));
            if (!rule.weekday) return std::nullopt;
            if (d.size() > 2) {
                std::string_view n = d.substr(0, d.size() - 2);
                if (n.front() == '+') n.remove_prefix(1);
                auto w = to_int(n);
                if (!w || *w == 0 || *w > 5 || *w < -5) return std::nullopt;
                rule.week = *w;
            }
        } else if (key == "BYMONTHDAY") {
            for (std::string_view days = val; !days.empty();) {
                std::size_t comma = days.find(',');
                auto d = to_int(days.substr(0, comma));
                if (!d || *d < 1 || *d > 31) return std::nullopt;
                rule.month_days.push_back(*d);
                days = comma == std::string_view::npos ? std::string_view{} : days.substr(comma + 1);
            }
        } else if (key == "COUNT") {
            auto n = to_int(val);
            if (!n || *n < 1) return std::nullopt;
            rule.count = static_cast<unsigned>(*n);
        } else if (key == "UNTIL") {
            std::string_view u = val;
            if (!u.empty() && u.back() == 'Z') u.remove_suffix(1);
            if (auto t = read_basic_date_time(u)) {
                rule.until = SysSeconds{t->time_since_epoch()};
            } else if (auto d = read_basic_date(u)) {
                rule.until = SysSeconds{*d} + std::chrono::days{1} - seconds{1};
            } else {
                return std::nullopt;
            }
        }
    }
    if (!yearly || rule.month == 0) return std::nullopt;
    return rule;
}

// The day of `rule` in `year`, or none when that year has no such day.
std::optional<date::sys_days> rule_day(const YearlyRule& rule, int year, unsigned start_day) {
    date::year_month ym{date::year{year}, date::month{rule.month}};
    if (rule.weekday && rule.week) {
        date::weekday wd{*rule.weekday};
        date::sys_days day;
        if (*rule.week > 0) {
            date::year_month_weekday ymw{ym.year(), ym.month(), wd[static_cast<unsigned>(*rule.week)]};
            if (!ymw.ok()) return std::nullopt;
            day = date::sys_days{ymw};
        } else {
            day = date::sys_days{date::year_month_weekday_last{ym.year(), ym.month(), date::weekday_last{wd}}} -
                  date::weeks{-*rule.week - 1};
            if (date::year_month{date::year_month_day{day}.year(), date::year_month_day{day}.month()} != ym)
                return std::nullopt;
        }
        return day;
    }
    std::vector<int> days = rule.month_days;
    if (days.empty()) days.push_back(static_cast<int>(start_day));
    for (int d : days) {
        date::year_month_day ymd{ym.year(), ym.month(), date::day{static_cast<unsigned>(d)}};
        if (!ymd.ok()) continue;
        if (!rule.weekday || date::weekday{date::sys_days{ymd}} == date::weekday{*rule.weekday})
            return date::sys_days{ymd};
    }
    return std::nullopt;
}

// A COUNT as the UNTIL of the last onset it allows: the DTSTART is the
// first, then one a year on the day the rule gives.
void count_to_until(ZoneObservance& o) {
    YearlyRule& rule = *o.rule;
    if (!rule.count) return;
    const auto start_day = date::floor<date::days>(o.start);
    const auto time_of_day = o.start - start_day;
    const date::year_month_day start_ymd{date::sys_days{start_day.time_since_epoch()}};
    LocalSeconds last = o.start;
    unsigned left = *rule.count - 1;
    for (int y = static_cast<int>(start_ymd.year()) + 1; left > 0 && y <= 9999; ++y) {
        if (auto day = rule_day(rule, y, static_cast<unsigned>(start_ymd.day()))) {
            last = LocalSeconds{day->time_since_epoch() + time_of_day};
            --left;
        }
    }
    if (left > 0) return;  // it ends past the years any date reaches
    const SysSeconds until = SysSeconds{last.time_since_epoch()} - o.offset_from;
    if (!rule.until || until < *rule.until) rule.until = until;
}

std::vector<Transition> transitions_near(const std::vector<ZoneObservance>& observances, int year) {
    std::vector<Transition> out;
    for (const auto& o : observances) {
        auto add = [&](LocalSeconds local) {
            out.push_back({SysSeconds{local.time_since_epoch()} - o.offset_from, o.offset_from, o.offset_to});
        };
        add(o.start);
        for (auto r : o.rdates) add(r);
        if (!o.rule) continue;
        auto start_day = date::floor<date::days>(o.start);
        auto time_of_day = o.start - start_day;
        date::year_month_day start_ymd{date::sys_days{start_day.time_since_epoch()}};
        for (int y = year - 1; y <= year + 1; ++y) {
            if (y <= static_cast<int>(start_ymd.year())) continue;
            auto day = rule_day(*o.rule, y, static_cast<unsigned>(start_ymd.day()));
            if (!day) continue;
            LocalSeconds onset{day->time_since_epoch() + time_of_day};
            if (o.rule->until && SysSeconds{onset.time_since_epoch()} - o.offset_from > *o.rule->until) continue;
            add(onset);
        }
    }
    std::sort(out.begin(), out.end(), [](const Transition& a, const Transition& b) { return a.at < b.at; });
    return out;
}

seconds offset_at(const std::vector<Transition>& ts, SysSeconds t) {
    auto it = std::upper_bound(ts.begin(), ts.end(), t, [](SysSeconds v, const Transition& x) { return v < x.at; });
    if (it == ts.begin()) return ts.front().from;
    return std::prev(it)->to;
}

}  // namespace

std::optional<SysSeconds> IcsZone::to_utc(LocalSeconds local) const {
    if (observances_.empty()) return std::nullopt;
    int year =
        static_cast<int>(date::year_month_day{date::floor<date::days>(SysSeconds{local.time_since_epoch()})}.year());
    auto ts = transitions_near(observances_, year);
    const SysSeconds as_utc{local.time_since_epoch()};
    std::optional<SysSeconds> best;
    for (const auto& t : ts) {
        for (seconds o : {t.from, t.to}) {
            SysSeconds candidate = as_utc - o;
            if (offset_at(ts, candidate) == o && (!best || candidate < *best)) best = candidate;
        }
    }
    if (best) return best;
    // Inside a gap: the offset in force before it.
    for (const auto& t : ts) {
        if (t.to > t.from && as_utc >= t.at + t.from && as_utc < t.at + t.to) return as_utc - t.from;
    }
    return as_utc - offset_at(ts, as_utc);
}

IcsZones read_vtimezones(std::span<const std::string_view> lines) {
    IcsZones zones;
    bool in_zone = false;
    std::string tzid;
    std::vector<ZoneObservance> observances;
    std::optional<ZoneObservance> current;
    bool have_start = false, have_from = false, have_to = false;
    for (const auto& line : lines) {
        // Outside a VTIMEZONE only the line that opens one counts.
        if (!in_zone && !(line.size() > 5 && text::iequals_ascii(std::string_view(line).substr(0, 5), "BEGIN") &&
                          (line[5] == ':' || line[5] == ';')))
            continue;
        auto prop = split_ics_property(line);
        if (!prop) continue;
        const bool begin_or_end = prop->name == "BEGIN" || prop->name == "END";
        const std::string value = begin_or_end ? text::to_upper_ascii(text::trim_ascii(prop->value)) : std::string();
        if (prop->name == "BEGIN" && value == "VTIMEZONE") {
            in_zone = true;
            tzid.clear();
            observances.clear();
            current.reset();
        } else if (!in_zone) {
            continue;
        } else if (prop->name == "END" && value == "VTIMEZONE") {
            in_zone = false;
            if (!tzid.empty() && !observances.empty()) zones.insert_or_assign(tzid, IcsZone(std::move(observances)));
            observances.clear();
        } else if (prop->name == "BEGIN" && (value == "STANDARD" || value == "DAYLIGHT")) {
            current.emplace();
            have_start = have_from = have_to = false;
        } else if (prop->name == "END" && (value == "STANDARD" || value == "DAYLIGHT")) {
            if (current && have_start && have_from && have_to) {
                if (current->rule) count_to_until(*current);
                observances.push_back(std::move(*current));
            }
            current.reset();
        } else if (!current) {
            if (prop->name == "TZID") tzid = text::trim_ascii(prop->value);
        } else if (prop->name == "DTSTART") {
            auto t = read_basic_date_time(text::trim_ascii(prop->value));
            if (t) current->start = *t;
            have_start = t.has_value();
        } else if (prop->name == "TZOFFSETFROM") {
            auto o = read_offset(prop->value);
            if (o) current->offset_from = *o;
            have_from = o.has_value();
        } else if (prop->name == "TZOFFSETTO") {
            auto o = read_offset(prop->value);
            if (o) current->offset_to = *o;
            have_to = o.has_value();
        } else if (prop->name == "RRULE") {
            current->rule = read_rule(prop->value);
        } else if (prop->name == "RDATE") {
            for (std::string_view rest = prop->value; !rest.empty();) {
                std::size_t comma = rest.find(',');
                if (auto t = read_basic_date_time(text::trim_ascii(rest.substr(0, comma))))
                    current->rdates.push_back(*t);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        }
    }
    return zones;
}

IcsZones read_vtimezones(const std::vector<std::string>& lines) {
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    return read_vtimezones(views);
}

}  // namespace kelo::calendar
