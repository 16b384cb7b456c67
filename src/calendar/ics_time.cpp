#include "calendar/ics_time.h"

#include "calendar/time_text.h"
#include "calendar/zone_names.h"
#include "text/ascii.h"

namespace kelo::calendar {

namespace {

using std::chrono::seconds;

// Beyond this a duration is no duration: it keeps every sum of an instant
// and a duration far inside the range of the time types.
constexpr long long kMaxDurationSeconds = 10000LL * 366 * 86400;

// The instant of `local` in a zone of the system database, by the same rules
// as IcsZone::to_utc.
SysSeconds zone_to_utc(const date::time_zone& zone, LocalSeconds local) {
    auto info = zone.get_info(local);
    // unique, ambiguous (first = the earlier instant) and nonexistent (first
    // = the offset before the gap) all take the first offset.
    return SysSeconds{local.time_since_epoch()} - info.first.offset;
}

// The amount before `letter` in `part`: the run of digits right before its
// first occurrence, 0 when missing; none past the limit.
std::optional<long long> amount(std::string_view part, char letter) {
    std::size_t at = part.find(letter);
    if (at == std::string_view::npos) return 0;
    std::size_t begin = at;
    while (begin > 0 && part[begin - 1] >= '0' && part[begin - 1] <= '9') --begin;
    long long v = 0;
    for (std::size_t i = begin; i < at; ++i) {
        v = v * 10 + (part[i] - '0');
        if (v > kMaxDurationSeconds) return std::nullopt;
    }
    return v;
}

}  // namespace

namespace {

bool is_date_value(const std::vector<IcsParam>& params, std::string_view trimmed) {
    return first_ics_param(params, "VALUE") == "DATE" || trimmed.size() == 8;
}

}  // namespace

bool is_floating_ics_time(const std::vector<IcsParam>& params, std::string_view value) {
    value = text::trim_ascii(value);
    return !is_date_value(params, value) && !first_ics_param(params, "TZID") && !value.empty() && value.back() != 'Z';
}

std::string write_ics_local(SysSeconds t, const date::time_zone& zone) {
    return date::format("%Y%m%dT%H%M%S", zone.to_local(t));
}

EventTime parse_ics_datetime(const std::vector<IcsParam>& params, std::string_view value, const IcsZones* own_zones,
                             const date::time_zone* floating_zone) {
    EventTime out;
    value = text::trim_ascii(value);
    const auto tzid = first_ics_param(params, "TZID");
    if (is_date_value(params, value)) {
        if (auto day = read_basic_date(value)) out.date = write_day(*day);
        return out;
    }
    if (!value.empty() && value.back() == 'Z') {
        auto t = read_basic_date_time(value.substr(0, value.size() - 1));
        if (t) out.date_time = write_utc(SysSeconds{t->time_since_epoch()});
        return out;
    }
    auto local = read_basic_date_time(value);
    if (!local) return out;
    SysSeconds utc{local->time_since_epoch()};
    if (tzid) {
        if (const auto* zone = find_time_zone(*tzid)) {
            utc = zone_to_utc(*zone, *local);
        } else if (own_zones) {
            auto it = own_zones->find(*tzid);
            if (it != own_zones->end()) utc = it->second.to_utc(*local).value_or(utc);
        }
    } else if (floating_zone) {
        utc = zone_to_utc(*floating_zone, *local);
    }
    if (in_written_range(utc)) out.date_time = write_utc(utc);
    return out;
}

std::optional<seconds> parse_ics_duration(std::string_view value) {
    value = text::trim_ascii(value);
    if (value.empty() || value.front() != 'P') return std::nullopt;
    value.remove_prefix(1);
    std::size_t t = value.find('T');
    std::string_view date_part = value.substr(0, t);
    std::string_view time_part = t == std::string_view::npos ? std::string_view{} : value.substr(t + 1);
    auto w = amount(date_part, 'W'), d = amount(date_part, 'D');
    auto h = amount(time_part, 'H'), m = amount(time_part, 'M'), s = amount(time_part, 'S');
    if (!w || !d || !h || !m || !s) return std::nullopt;
    long long total = (*w * 7 + *d) * 86400 + *h * 3600 + *m * 60 + *s;
    if (total > kMaxDurationSeconds) return std::nullopt;
    return seconds{total};
}

}  // namespace kelo::calendar
