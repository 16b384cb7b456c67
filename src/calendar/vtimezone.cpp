#include "calendar/vtimezone.h"

#include "calendar/ics_lines.h"
#include "text/ascii.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kelo::calendar {

namespace {

using std::chrono::seconds;

// The years an onset is looked for in: those a date can be written with.
constexpr int kMinZoneYear = 1;
constexpr int kMaxZoneYear = 9999;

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
            // A count past any int ends past any year a date reaches.
            const bool digits =
                !val.empty() && std::all_of(val.begin(), val.end(), [](char c) { return c >= '0' && c <= '9'; });
            auto n = to_int(val);
            if (digits && !n) continue;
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
    auto fits = [&](unsigned d) -> std::optional<date::sys_days> {
        date::year_month_day ymd{ym.year(), ym.month(), date::day{d}};
        if (!ymd.ok()) return std::nullopt;
        if (rule.weekday && date::weekday{date::sys_days{ymd}} != date::weekday{*rule.weekday}) return std::nullopt;
        return date::sys_days{ymd};
    };
    if (rule.month_days.empty()) return fits(start_day);
    for (int d : rule.month_days)
        if (auto day = fits(static_cast<unsigned>(d))) return day;
    return std::nullopt;
}

int year_of(SysSeconds t) { return static_cast<int>(date::year_month_day{date::floor<date::days>(t)}.year()); }

SysSeconds in_utc(LocalSeconds local, seconds offset) { return SysSeconds{local.time_since_epoch()} - offset; }

// The onset of the rule of `o` in `year`, local, leaving its UNTIL aside:
// none when that year has no day of the rule, or only one not after the
// DTSTART (which is an onset of its own).
std::optional<LocalSeconds> rule_onset_in(const ZoneObservance& o, int year) {
    if (year < kMinZoneYear || year > kMaxZoneYear) return std::nullopt;
    const auto start_day = date::floor<date::days>(o.start);
    const date::year_month_day start_ymd{date::sys_days{start_day.time_since_epoch()}};
    const auto day = rule_day(*o.rule, year, static_cast<unsigned>(start_ymd.day()));
    if (!day) return std::nullopt;
    const LocalSeconds onset{day->time_since_epoch() + (o.start - start_day)};
    if (onset <= o.start) return std::nullopt;
    return onset;
}

// The same within the rule's UNTIL.
std::optional<LocalSeconds> rule_onset(const ZoneObservance& o, int year) {
    auto onset = rule_onset_in(o, year);
    if (onset && o.rule->until && in_utc(*onset, o.offset_from) > *o.rule->until) return std::nullopt;
    return onset;
}

// A COUNT as the UNTIL of the last onset it allows: the DTSTART is the
// first, then one a year on the day the rule gives. The calendar repeats
// every 400 years, so whole cycles of them are counted at once and at most
// one cycle is walked year by year, whatever the COUNT.
void count_to_until(ZoneObservance& o) {
    YearlyRule& rule = *o.rule;
    if (!rule.count) return;
    constexpr int kCycle = 400;
    const int first = static_cast<int>(date::year_month_day{date::floor<date::days>(o.start)}.year());
    long long left = static_cast<long long>(*rule.count) - 1;
    LocalSeconds last = o.start;
    int year = first;
    auto walk = [&](int until_year) {
        for (; left > 0 && year <= until_year && year <= kMaxZoneYear; ++year) {
            if (auto onset = rule_onset_in(o, year)) {
                last = *onset;
                --left;
            }
        }
    };
    walk(first);  // the DTSTART's own year may hold a later onset
    if (left > 0) {
        int per_cycle = 0;
        for (int y = year; y < year + kCycle; ++y) per_cycle += rule_onset_in(o, y) ? 1 : 0;
        if (per_cycle == 0) return;  // it never ends
        const long long cycles = (left - 1) / per_cycle;
        if (year + cycles * kCycle > kMaxZoneYear) return;  // it ends past the years any date reaches
        year += static_cast<int>(cycles * kCycle);
        left -= cycles * per_cycle;
        walk(year + kCycle - 1);
    }
    if (left > 0) return;
    const SysSeconds until = in_utc(last, o.offset_from);
    if (!rule.until || until < *rule.until) rule.until = until;
}

bool earlier(const IcsZone::Onset& a, const IcsZone::Onset& b) { return a.at < b.at; }

}  // namespace

IcsZone::IcsZone(std::vector<ZoneObservance> observances) {
    for (auto& o : observances) {
        fixed_.push_back({in_utc(o.start, o.offset_from), o.offset_from, o.offset_to});
        for (auto r : o.rdates) fixed_.push_back({in_utc(r, o.offset_from), o.offset_from, o.offset_to});
        if (!o.rule) continue;
        o.rdates.clear();
        Rule rule{std::move(o), 0, {}, std::nullopt};
        rule.start = in_utc(rule.observance.start, rule.observance.offset_from);
        rule.first_year = year_of(SysSeconds{rule.observance.start.time_since_epoch()});
        // Past its UNTIL a rule always gives the same onset.
        if (const auto& until = rule.observance.rule->until) {
            rule.last = rule.onset_before(*until);
            if (!rule.last) continue;  // no onset but the DTSTART
        }
        // A day that no year of a whole cycle of the calendar has never comes.
        bool ever = false;
        for (int y = rule.first_year; y < rule.first_year + 400 && !ever; ++y)
            ever = rule_onset_in(rule.observance, y).has_value();
        if (!ever) continue;
        rules_.push_back(std::move(rule));
    }
    std::stable_sort(fixed_.begin(), fixed_.end(), earlier);
}

std::optional<IcsZone::Onset> IcsZone::Rule::onset_before(SysSeconds t) const {
    const ZoneObservance& o = observance;
    if (t <= start) return std::nullopt;
    // The latest year whose onset can lie before `t`, then back through the
    // years without one (at most a cycle of the calendar).
    const int from_year = year_of(t + o.offset_from);
    for (int y = from_year; y >= first_year && y > from_year - 400; --y) {
        auto onset = rule_onset(o, y);
        if (!onset) continue;
        const SysSeconds at = in_utc(*onset, o.offset_from);
        if (at <= t) return Onset{at, o.offset_from, o.offset_to};
    }
    return std::nullopt;
}

std::optional<IcsZone::Onset> IcsZone::latest_onset(SysSeconds t) const {
    std::optional<Onset> best;
    auto it = std::upper_bound(fixed_.begin(), fixed_.end(), Onset{t}, earlier);
    if (it != fixed_.begin()) best = *std::prev(it);
    for (const auto& rule : rules_) {
        const auto& until = rule.observance.rule->until;
        auto onset = until && t >= *until ? rule.last : rule.onset_before(t);
        if (onset && (!best || onset->at >= best->at)) best = onset;
    }
    return best;
}

template <typename Fn>
void IcsZone::for_each_onset(SysSeconds after, SysSeconds until, Fn fn) const {
    const auto end = std::upper_bound(fixed_.begin(), fixed_.end(), Onset{until}, earlier);
    for (auto it = std::upper_bound(fixed_.begin(), fixed_.end(), Onset{after}, earlier); it != end; ++it) fn(*it);
    for (const auto& rule : rules_) {
        const ZoneObservance& o = rule.observance;
        if (rule.start >= until || (o.rule->until && *o.rule->until <= after)) continue;
        for (int y = year_of(after - std::chrono::days{1}); y <= year_of(until + std::chrono::days{1}); ++y) {
            auto onset = rule_onset(o, y);
            if (!onset) continue;
            const SysSeconds at = in_utc(*onset, o.offset_from);
            if (at > after && at <= until) fn({at, o.offset_from, o.offset_to});
        }
    }
}

std::optional<seconds> IcsZone::offset_at(SysSeconds t) const {
    if (fixed_.empty()) return std::nullopt;
    if (auto onset = latest_onset(t)) return onset->to;
    return fixed_.front().from;
}

std::optional<SysSeconds> IcsZone::to_utc(LocalSeconds local) const {
    if (fixed_.empty()) return std::nullopt;
    const SysSeconds as_utc{local.time_since_epoch()};
    // Offsets stay within a day either way, so the instant lies within a
    // day of the local time read as UTC: the offsets in force there are the
    // one before that span and those its onsets bring.
    const seconds day = std::chrono::hours{24};
    const seconds before = *offset_at(as_utc - day);
    std::vector<Onset> near;
    for_each_onset(as_utc - day, as_utc + day, [&](const Onset& o) { near.push_back(o); });
    // Later ones win a tie, as in latest_onset: the DTSTARTs and RDATEs
    // come first.
    std::stable_sort(near.begin(), near.end(), earlier);
    auto offset_near = [&](SysSeconds t) {
        auto it = std::upper_bound(near.begin(), near.end(), Onset{t}, earlier);
        return it == near.begin() ? before : std::prev(it)->to;
    };
    std::optional<SysSeconds> best;
    auto consider = [&](seconds offset) {
        const SysSeconds candidate = as_utc - offset;
        if ((!best || candidate < *best) && offset_near(candidate) == offset) best = candidate;
    };
    consider(before);
    for (const auto& o : near) {
        consider(o.from);
        consider(o.to);
    }
    if (best) return best;
    // Inside a gap: the offset in force before it.
    for (const auto& o : near)
        if (o.to > o.from && as_utc >= o.at + o.from && as_utc < o.at + o.to) return as_utc - o.from;
    return as_utc - *offset_at(as_utc);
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
            if (current && have_start && have_from && have_to && observances.size() < kMaxZoneObservances) {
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
