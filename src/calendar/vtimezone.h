#pragma once
// The VTIMEZONE components of one iCalendar resource (RFC 5545 section
// 3.6.5), for TZIDs that name no zone of the system database. Observances
// are read with their DTSTART, offsets, RDATEs and a yearly RRULE (BYMONTH
// with BYDAY or BYMONTHDAY, UNTIL or COUNT); other rules count as their
// DTSTART only. The offset at an instant comes from every observance, its
// whole history, however far the instant lies from the rules' years; the
// work of one answer grows with the number of observances (at most
// kMaxZoneObservances a zone) and the log of the RDATEs, not with the years
// a rule spans.
#include "calendar/time_text.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::calendar {

struct YearlyRule {
    unsigned month = 0;               // 1-12
    std::optional<int> week;          // BYDAY ordinal: 1-5 or -1 to -5
    std::optional<unsigned> weekday;  // 0 = Sunday
    std::vector<int> month_days;      // BYMONTHDAY
    std::optional<SysSeconds> until;
    std::optional<unsigned> count;  // COUNT, the DTSTART included
};

struct ZoneObservance {
    LocalSeconds start;  // in the offset before the observance
    std::chrono::seconds offset_from{0};
    std::chrono::seconds offset_to{0};
    std::optional<YearlyRule> rule;
    std::vector<LocalSeconds> rdates;
};

// The observances of one VTIMEZONE that are read; later ones are dropped.
inline constexpr std::size_t kMaxZoneObservances = 1000;

class IcsZone {
public:
    explicit IcsZone(std::vector<ZoneObservance> observances);

    // The instant of a local time: a time that occurs twice takes the
    // earlier instant, and one inside a gap the offset in force before it.
    // None when the zone has no observance.
    std::optional<SysSeconds> to_utc(LocalSeconds local) const;

    // One change of offset, its instant in UTC.
    struct Onset {
        SysSeconds at;
        std::chrono::seconds from{0};
        std::chrono::seconds to{0};
    };

private:
    // The UTC offset in force at `t`: the TZOFFSETTO of the observance whose
    // latest onset is at or before `t`, before every onset the TZOFFSETFROM
    // of the first one. None when the zone has no observance.
    std::optional<std::chrono::seconds> offset_at(SysSeconds t) const;

    // An observance's yearly rule, its onsets after the DTSTART.
    struct Rule {
        ZoneObservance observance;
        int first_year = 0;         // of the DTSTART
        SysSeconds start;           // the DTSTART's instant
        std::optional<Onset> last;  // the onset before its UNTIL, when it has one

        // Its latest onset at or before `t`, from `t`'s year back.
        std::optional<Onset> onset_before(SysSeconds t) const;
    };

    std::optional<Onset> latest_onset(SysSeconds t) const;
    // Calls `fn` with each onset after `after` and at or before `until`.
    template <typename Fn>
    void for_each_onset(SysSeconds after, SysSeconds until, Fn fn) const;

    std::vector<Onset> fixed_;  // the DTSTARTs and RDATEs, by instant
    std::vector<Rule> rules_;
};

using IcsZones = std::map<std::string, IcsZone, std::less<>>;

// The resource's VTIMEZONEs by TZID; a component without TZID or without a
// readable observance is left out.
IcsZones read_vtimezones(std::span<const std::string_view> lines);
IcsZones read_vtimezones(const std::vector<std::string>& lines);

}  // namespace kelo::calendar
