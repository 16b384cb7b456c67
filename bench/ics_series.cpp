// Expanding recurring series for the calendar view, as the view does for a
// server that answers them unexpanded: 1,000 series resources of a varied
// calendar (weekly, daily, monthly and yearly rules in several zones and
// floating, with COUNT, UNTIL or neither, EXDATEs, moved occurrences, starts
// from 2018 on, Portuguese summaries), each expanded by expand_ics_series
// within one month and within one year. The floor is bare libical doing the
// recurrence part of the same work: each resource parsed by icalparser and
// its main event's recurrence set walked by icalcomponent_foreach_recurrence
// over the same window (no zones, no overrides).
#include "calendar/ics_series.h"

#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "text/rfc3339.h"

namespace {

// Turns each index into one iCalendar text by hashing it, keeps the texts in a shared static list
// and times two readers over that list. Both benchmarks take a window index as their argument,
// make a whole pass over the list in each iteration and report the instances of one pass as a
// counter. main fills the list before the timed runs, then pairs the two results of each window by
// name and prints their ratio.
constexpr int kSeries = 1000;

const char* const kTitles[] = {
    "Reunião de equipe", "Revisão do orçamento",   "Café com a diretoria",    "Planejamento trimestral",
    "Aula de inglês",    "Plantão de suporte",     "Acompanhamento de obras", "Conferência com São Paulo",
    "Treino funcional",  "Avaliação de desempenho"};
const char* const kZones[] = {"Europe/Lisbon", "America/Sao_Paulo", "America/New_York", "", "Z"};

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Series `i`: the same text for the same `i`.
std::string series_resource(int i) {
    // Unsigned arithmetic wraps, so large products are well defined. Every choice below takes a
    // remainder of some bits of r: i = 0 gives r = 1540483477, hence New York, 2025-12-26 at
    // 16:00, daily with COUNT=397.
    const unsigned r = static_cast<unsigned>(i) * 2654435761U ^ 0x5bd1e995U;
    const std::string zone = kZones[r % 5];
    const int year = 2018 + static_cast<int>((r >> 3) % 9);
    const int month = 1 + static_cast<int>((r >> 7) % 12);
    // Stops at 28 so the date exists in every month, also a year later for EXDATE.
    const int day = 1 + static_cast<int>((r >> 11) % 28);
    // Hours run from 7 to 17, so even the moved event's end at hour + 2 stays within the same day.
    const int hour = 7 + static_cast<int>((r >> 16) % 11);
    const std::string date = std::to_string(year) + two(month) + two(day);
    // Returns what follows the property name, separator included: ":20251226T160000" when
    // floating, the same with a final Z for UTC, or ";TZID=America/New_York:20251226T160000". No
    // VTIMEZONE is written, so a reader has to resolve the TZID by name.
    auto when = [&](const std::string& d, int h, int m) {
        const std::string local = d + "T" + two(h) + two(m) + "00";
        if (zone.empty()) return ":" + local;
        if (zone == "Z") return ":" + local + "Z";
        return ";TZID=" + zone + ":" + local;
    };
    std::string rule;
    switch ((r >> 20) % 4) {
        case 0: rule = "FREQ=WEEKLY;BYDAY=MO,WE"; break;
        case 1: rule = "FREQ=DAILY;COUNT=" + std::to_string(30 + (r >> 22) % 900); break;
        // BYMONTHDAY repeats the start's own day, so DTSTART fits the rule; UNTIL lies beyond both
        // windows.
        case 2: rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(day) + ";UNTIL=20301231T235959Z"; break;
        default: rule = "FREQ=WEEKLY;INTERVAL=2"; break;
    }
    std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Exemplo//Séries//PT\r\nBEGIN:VEVENT\r\n";
    out += "UID:serie-" + std::to_string(i) + "@exemplo.com.br\r\nDTSTAMP:20251201T120000Z\r\n";
    out += "DTSTART" + when(date, hour, 0) + "\r\nDTEND" + when(date, hour + 1, 30) + "\r\n";
    out += "RRULE:" + rule + "\r\n";
    out += "SUMMARY:" + std::string(kTitles[(r >> 24) % 10]) + " nº " + std::to_string(i) + "\r\n";
    out += "LOCATION:Sala " + std::to_string(1 + (r >> 26) % 9) + ", prédio B\r\n";
    // The excluded time is one year after the start, in the same zone form as DTSTART. It takes an
    // instance away only where the rule reaches that date, as a daily rule with a short COUNT does
    // not.
    if (r % 3 == 0) out += "EXDATE" + when(std::to_string(year + 1) + two(month) + two(day), hour, 0) + "\r\n";
    out += "END:VEVENT\r\n";
    // The override shares the UID and comes after the main event, an order BM_BareLibical relies
    // on. It moves Monday 7 December 2026 to the next day, an hour later, inside both windows.
    if (r % 4 == 0) {
        out += "BEGIN:VEVENT\r\nUID:serie-" + std::to_string(i) + "@exemplo.com.br\r\nDTSTAMP:20251201T120000Z\r\n";
        out += "RECURRENCE-ID" + when("20261207", hour, 0) + "\r\nDTSTART" + when("20261208", hour + 1, 0) +
               "\r\nDTEND" + when("20261208", hour + 2, 30) + "\r\nSUMMARY:Remarcada nº " + std::to_string(i) +
               "\r\nEND:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

const std::vector<std::string>& resources() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kSeries; ++i) out.push_back(series_resource(i));
        return out;
    }();
    return all;
}

struct Window {
    const char* from;
    const char* to;
};
// Indexed by the benchmark argument; the order must match names in main. Both windows end at the
// same instant, so the month is the last part of the year.
const Window kWindows[] = {{"2026-12-01T03:00:00Z", "2027-01-01T03:00:00Z"},
                           {"2026-01-01T03:00:00Z", "2027-01-01T03:00:00Z"}};

void BM_ExpandSeries(benchmark::State& state) {
    const Window w = kWindows[state.range(0)];
    // Dereferenced unchecked, so the strings in kWindows must be valid RFC 3339.
    const auto from = *kelo::text::read_rfc3339(w.from), to = *kelo::text::read_rfc3339(w.to);
    std::size_t instances = 0;
    for (auto _ : state) {
        instances = 0;
        for (const auto& r : resources()) {
            auto got = kelo::calendar::expand_ics_series("/calendar/dav/c/events/x.ics", r, from, to, 5000);
            // A failed expansion adds nothing and does not stop the run; it would show only as a
            // lower instance count.
            if (got) instances += got->size();
            benchmark::DoNotOptimize(got);
        }
    }
    state.counters["instances"] = static_cast<double>(instances);
}

void count_instance(icalcomponent*, struct icaltime_span*, void* data) { ++*static_cast<std::size_t*>(data); }

void BM_BareLibical(benchmark::State& state) {
    const Window w = kWindows[state.range(0)];
    const auto from = *kelo::text::read_rfc3339(w.from), to = *kelo::text::read_rfc3339(w.to);
    const icaltimezone* utc = icaltimezone_get_utc_timezone();
    // The count is passed as a time_t, so the time points must tick in seconds. The 0 asks for a
    // date-time, not a bare date.
    const icaltimetype start = icaltime_from_timet_with_zone(from.time_since_epoch().count(), 0, utc);
    const icaltimetype end = icaltime_from_timet_with_zone(to.time_since_epoch().count(), 0, utc);
    std::size_t instances = 0;
    for (auto _ : state) {
        instances = 0;
        for (const auto& r : resources()) {
            icalcomponent* cal = icalparser_parse_string(r.c_str());
            // The first VEVENT is the main event, so the override is parsed but never walked.
            icalcomponent* event = cal ? icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT) : nullptr;
            if (event) icalcomponent_foreach_recurrence(event, start, end, count_instance, &instances);
            // Frees the event too, since it belongs to cal; this cost is part of the timed pass.
            if (cal) icalcomponent_free(cal);
        }
    }
    state.counters["instances"] = static_cast<double>(instances);
}

// The argument picks the window and also ends the name main looks up, as in BM_ExpandSeries/0.
BENCHMARK(BM_ExpandSeries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareLibical)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    resources();  // built once, outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    const char* names[] = {"one month", "one year"};
    for (int i = 0; i < 2; ++i) {
        const std::string ours = "BM_ExpandSeries/" + std::to_string(i), floor = "BM_BareLibical/" + std::to_string(i);
        // Skips a window when either result is missing, as after a benchmark filter, and keeps the
        // division from a zero floor. Checking with count first means the lookups by [] add no
        // empty entries.
        if (!t.count(ours) || !t.count(floor) || t[floor] <= 0) continue;
        std::printf("%d series, %s: expand_ics_series %.2f ms, bare libical %.2f ms: %.2fx\n", kSeries, names[i],
                    t[ours], t[floor], t[ours] / t[floor]);
    }
    benchmark::Shutdown();
    return 0;
}
