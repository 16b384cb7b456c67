// Reading a calendar of 5,000 varied events (Portuguese and English, folded
// descriptions, locations, attendees, times in several zones and in UTC,
// all-day events, series with overrides, alarms) the way the CalDAV listing
// reads them: the calendar split into one resource per event UID, each with
// the VTIMEZONEs its event names, as a multistatus answer gives them, and
// each resource read with parse_ics_events. The floor is a plain pass over
// the same bytes: unfold the lines and split each at its first unquoted ':'
// and at the unquoted ';' before it, nothing decoded. Goal: at most 3x. The
// whole calendar read at once by parse_ics_instances is reported too.
#include "calendar/ics_lines.h"
#include "calendar/ics_reader.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ratio_reporter.h"

namespace {

using kelo::calendar::fold_ics_lines;

// A lower bound on the VEVENTs, overrides included: a last resource with two of them can bring the
// total to 5,001.
constexpr std::size_t kEvents = 5000;

// The zones the events use: system names, a Windows name and a name only the
// resource's own VTIMEZONE knows, each with the VTIMEZONE its client writes.
struct Zone {
    const char* tzid;
    // Holds unfolded lines, ready to be put into a calendar's list of lines before folding. Its
    // TZID must equal `tzid`, the name the events refer to.
    std::vector<std::string> vtimezone;
};

// The two offsets appear twice with their roles swapped: for Lisbon, DAYLIGHT goes from +0000 to
// +0100 and STANDARD from +0100 back to +0000. Each start is the local time shown just before its
// change, so summer time begins at 01:00 and ends at 02:00.
std::vector<std::string> yearly_zone(const char* tzid, const char* std_off, const char* dst_off, const char* dst_start,
                                     const char* dst_rule, const char* std_start, const char* std_rule) {
    return {"BEGIN:VTIMEZONE",
            std::string("TZID:") + tzid,
            "BEGIN:DAYLIGHT",
            std::string("TZOFFSETFROM:") + std_off,
            std::string("TZOFFSETTO:") + dst_off,
            std::string("DTSTART:") + dst_start,
            std::string("RRULE:") + dst_rule,
            "END:DAYLIGHT",
            "BEGIN:STANDARD",
            std::string("TZOFFSETFROM:") + dst_off,
            std::string("TZOFFSETTO:") + std_off,
            std::string("DTSTART:") + std_start,
            std::string("RRULE:") + std_rule,
            "END:STANDARD",
            "END:VTIMEZONE"};
}

// One STANDARD part with equal offsets and no RRULE holds from `start` on. The starts used, in
// 1970 and 1601, lie before the earliest event, in 2024, so each event falls under it.
std::vector<std::string> fixed_zone(const char* tzid, const char* offset, const char* start) {
    return {"BEGIN:VTIMEZONE",
            std::string("TZID:") + tzid,
            "BEGIN:STANDARD",
            std::string("TZOFFSETFROM:") + offset,
            std::string("TZOFFSETTO:") + offset,
            std::string("DTSTART:") + start,
            "END:STANDARD",
            "END:VTIMEZONE"};
}

const std::vector<Zone>& zones() {
    // Static, so that the Zone pointers kept in resources stay valid. make_resource draws an index
    // from 0 to 5, a range that has to follow the length of this list.
    static const std::vector<Zone> list = {
        {"America/Sao_Paulo", fixed_zone("America/Sao_Paulo", "-0300", "19700101T000000")},
        {"Europe/Lisbon",
         yearly_zone("Europe/Lisbon", "+0000", "+0100", "19700329T010000", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
                     "19701025T020000", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU")},
        {"America/New_York",
         yearly_zone("America/New_York", "-0500", "-0400", "20070311T020000", "FREQ=YEARLY;BYMONTH=3;BYDAY=2SU",
                     "20071104T020000", "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU")},
        {"Europe/Berlin",
         yearly_zone("Europe/Berlin", "+0100", "+0200", "19700329T020000", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
                     "19701025T030000", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU")},
        {"E. South America Standard Time", fixed_zone("E. South America Standard Time", "-0300", "16010101T000000")},
        {"Horário de Brasília", fixed_zone("Horário de Brasília", "-0300", "16010101T000000")},
    };
    return list;
}

constexpr std::array kSubjectsPt{"Reunião de planejamento",
                                 "Revisão trimestral do orçamento",
                                 "Almoço com cliente",
                                 "Treinamento de segurança",
                                 "Apresentação para a diretoria",
                                 "Café com a equipe de operações",
                                 "Entrega do relatório fiscal",
                                 "Consulta médica",
                                 "Visita à fábrica de Guarulhos",
                                 "Alinhamento semanal",
                                 "Aniversário da Conceição",
                                 "Auditoria de qualidade",
                                 "Integração de novos funcionários",
                                 "Licitação: abertura das propostas",
                                 "Manutenção do servidor"};
constexpr std::array kSubjectsEn{
    "Quarterly business review", "Weekly sync",   "Dentist appointment", "Flight to Lisbon",      "Product roadmap",
    "Customer onboarding call",  "Board meeting", "Sprint planning",     "Release retrospective", "Team offsite"};
constexpr std::array kProjects{"Açaí", "Ipê", "Jabuti", "Orion", "Mercúrio", "Atlas", "Pantanal", "Boreal"};
// Some entries carry a comma, a semicolon or a colon: the first two must be escaped in iCalendar
// text, and the colon must not be taken for the one that starts the value.
constexpr std::array kWords{"pauta",      "orçamento",   "prazos",   "revisão",   "aprovação",  "contrato",  "entrega",
                            "fornecedor", "logística",   "produção", "segurança", "manutenção", "diretoria", "ação",
                            "análise",    "solicitação", "the",      "budget",    "review",     "approval",  "deadline",
                            "project",    "customer",    "agenda",   "de",        "da",         "para",      "com",
                            "and",        "for",         "with",     "e",         "resultado,", "metas;",    "próximos",
                            "passos",     "follow-up:",  "notes",    "São",       "Paulo"};
constexpr std::array kLocations{"Sala 3, prédio B",
                                "Av. Paulista, 1578 - Bela Vista, São Paulo - SP",
                                "Rua Augusta 1200; 4º andar",
                                "Sala de reuniões Ipê",
                                "Conference room 2, Lisbon office",
                                "Online (videoconferência)",
                                "Café Girondino, Praça Antônio Prado",
                                "Aeroporto de Guarulhos (GRU), Terminal 3"};
constexpr std::array kPeople{"Ana Souza",   "José Araújo",   "Márcia Gonçalves", "João Falcão",
                             "Emily Brown", "Thomas Miller", "Luíza Magalhães",  "Sérgio Brandão"};

template <class List>
const char* pick(std::mt19937& rng, const List& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
}

int between(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string day_text(int year, int month, int day) { return std::to_string(year) + two(month) + two(day); }

// A line break replaces the blank before words 11, 22 and so on, counted from 0, so 25 words hold
// two. Escaping comes after joining, so that a break is escaped with the words and cannot end the
// property's line.
std::string escaped_words(std::mt19937& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += i % 11 == 0 ? "\n" : " ";
        out += pick(rng, kWords);
    }
    return kelo::calendar::escape_ics_text(out);
}

// Keeps ASCII letters only, and setting bit 0x20 makes them lower case. The bytes of an accented
// letter are outside both ranges and drop out: "João Falcão" gives the local part "joofalco".
std::string mailbox(const std::string& name) {
    std::string local;
    for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) local += static_cast<char>(c | 0x20);
    return "mailto:" + local + "@empresa.com.br";
}

struct Resource {
    std::string text;                  // as a multistatus answer gives it
    std::vector<std::string> vevents;  // the VEVENT lines, for the whole calendar
    // Null for all-day and UTC events, whose resources then carry no VTIMEZONE.
    const Zone* zone = nullptr;        // the zone its times name, if any
};

// One resource: a master, and for some series an override of a later
// occurrence. `count` is the number of VEVENTs it holds.
Resource make_resource(std::mt19937& rng, std::size_t index, std::size_t& count) {
    Resource r;
    const bool portuguese = between(rng, 0, 9) < 7;
    // The index alone makes the UID unique among the resources, even if the drawn number repeats.
    // An override further down reuses it, which is what ties it to its master.
    const std::string uid = std::to_string(index) + "-" + std::to_string(rng()) + "@kelo.example";
    const std::string summary = std::string(portuguese ? pick(rng, kSubjectsPt) : pick(rng, kSubjectsEn)) + " — " +
                                pick(rng, kProjects) + " " + std::to_string(index);
    // Days stop at 14 because later lines add up to 14 to them: 28 is the last day used, and every
    // month has it. Hours stop at 19 for the same reason, so the latest end, three hours on, is
    // 22.
    const int year = between(rng, 2024, 2026), month = between(rng, 1, 12), day = between(rng, 1, 14);
    const int hour = between(rng, 7, 19), minute = 15 * between(rng, 0, 3);
    // One draw sorts the events: 0 to 14 is all-day, 15 to 29 is UTC, and the other 70 in 100 name
    // a zone. A draw of 20 gives a UTC event.
    const int kind = between(rng, 0, 99);
    const bool all_day = kind < 15;
    const bool utc = !all_day && kind < 30;
    if (!all_day && !utc) r.zone = &zones()[static_cast<std::size_t>(between(rng, 0, 5))];
    const bool recurring = between(rng, 0, 99) < 20;

    std::vector<std::string> lines{"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20240420T120000Z",
                                   "CREATED:20240401T" + two(hour) + "1010Z",
                                   "LAST-MODIFIED:20240415T0908" + two(between(rng, 0, 59)) + "Z"};
    // Writes any date property, not only a start: DTEND, EXDATE and RECURRENCE-ID use it too, so
    // they take the same form as the master's DTSTART. For 14:30 on 5 March 2025 the forms are
    // ;VALUE=DATE:20250305, :20250305T143000Z and ;TZID="Europe/Lisbon":20250305T143000. The last
    // one may read r.zone because the null cases have returned by then.
    auto start_line = [&](const std::string& name, int d, int h, int m) {
        if (all_day) return name + ";VALUE=DATE:" + day_text(year, month, d);
        const std::string when = day_text(year, month, d) + "T" + two(h) + two(m) + "00";
        if (utc) return name + ":" + when + "Z";
        return name + ";TZID=\"" + r.zone->tzid + "\":" + when;
    };
    lines.push_back(start_line("DTSTART", day, hour, minute));
    if (all_day) {
        // An all-day DTEND names the day after the last one, so start + 1 and P1D both mean a
        // single day.
        lines.push_back(between(rng, 0, 1) ? "DTEND;VALUE=DATE:" + day_text(year, month, day + between(rng, 1, 3))
                                           : "DURATION:P" + std::to_string(between(rng, 1, 3)) + "D");
    } else if (between(rng, 0, 3) == 0) {
        lines.push_back("DURATION:PT" + std::to_string(between(rng, 1, 3)) + "H" +
                        std::to_string(15 * between(rng, 0, 3)) + "M");
    } else {
        lines.push_back(start_line("DTEND", day, hour + between(rng, 1, 3), minute));
    }
    if (recurring) {
        const char* rules[] = {"FREQ=WEEKLY;BYDAY=MO,WE", "FREQ=WEEKLY;INTERVAL=2;COUNT=10",
                               "FREQ=MONTHLY;BYMONTHDAY=15;UNTIL=20271231T235959Z", "FREQ=DAILY;COUNT=5",
                               "FREQ=YEARLY"};
        lines.push_back(std::string("RRULE:") + rules[between(rng, 0, 4)]);
        if (between(rng, 0, 2) == 0 && !all_day) lines.push_back(start_line("EXDATE", day + 7, hour, minute));
    }
    lines.push_back((portuguese ? "SUMMARY;LANGUAGE=pt-BR:" : "SUMMARY:") + kelo::calendar::escape_ics_text(summary));
    if (between(rng, 0, 9) < 8) lines.push_back("DESCRIPTION:" + escaped_words(rng, between(rng, 12, 90)));
    if (between(rng, 0, 9) < 7) lines.push_back("LOCATION:" + kelo::calendar::escape_ics_text(pick(rng, kLocations)));
    const std::string organizer = pick(rng, kPeople);
    lines.push_back("ORGANIZER;CN=\"" + organizer + "\":" + mailbox(organizer));
    // The draw is made once, as the start value: 0 adds nobody, and 3 adds ACCEPTED, NEEDS-ACTION,
    // ACCEPTED. The same person can be drawn twice, or be the organizer as well.
    for (int i = between(rng, 0, 4); i > 0; --i) {
        const std::string who = pick(rng, kPeople);
        lines.push_back("ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=" +
                        std::string(i % 2 ? "ACCEPTED" : "NEEDS-ACTION") + ";CN=\"" + who +
                        "\";X-NUM-GUESTS=0:" + mailbox(who));
    }
    lines.push_back("SEQUENCE:" + std::to_string(between(rng, 0, 4)));
    // Only a draw of 0, one in twenty, is false and gives TENTATIVE.
    lines.push_back(between(rng, 0, 19) ? "STATUS:CONFIRMED" : "STATUS:TENTATIVE");
    lines.push_back(all_day ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
    // The alarm sits before END:VEVENT and has a DESCRIPTION of its own, which a reader must keep
    // apart from the event's.
    if (between(rng, 0, 9) < 4) {
        lines.insert(lines.end(), {"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Lembrete: " + summary,
                                   "TRIGGER:-PT" + std::to_string(5 * between(rng, 1, 12)) + "M", "END:VALARM"});
    }
    lines.push_back("END:VEVENT");
    ++count;
    // About one timed series in four gets this second VEVENT. For a master on day 3 at 10:00,
    // RECURRENCE-ID names day 17 at 10:00, the time being replaced, and the new times are 11:00 to
    // 12:00.
    if (recurring && !all_day && between(rng, 0, 3) == 0) {
        // A later occurrence moved by an hour, with its own summary.
        lines.insert(
            lines.end(),
            {"BEGIN:VEVENT", "UID:" + uid, "DTSTAMP:20240420T120000Z",
             start_line("RECURRENCE-ID", day + 14, hour, minute), start_line("DTSTART", day + 14, hour + 1, minute),
             start_line("DTEND", day + 14, hour + 2, minute),
             "SUMMARY:" + kelo::calendar::escape_ics_text(summary + " (remarcada)"), "SEQUENCE:1", "END:VEVENT"});
        ++count;
    }
    // Copied before the calendar's header and zone are added, since calendar() writes those once
    // for all resources.
    r.vevents = lines;
    std::vector<std::string> resource{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Kelo//Bench//PT",
                                      "CALSCALE:GREGORIAN"};
    if (r.zone) resource.insert(resource.end(), r.zone->vtimezone.begin(), r.zone->vtimezone.end());
    resource.insert(resource.end(), lines.begin(), lines.end());
    resource.emplace_back("END:VCALENDAR");
    r.text = fold_ics_lines(resource);
    return r;
}

struct Calendar {
    std::vector<std::string> resources;
    std::string whole;  // one VCALENDAR: every zone, then every event
    // The sum of the resources' sizes, not the size of `whole`, which states the header and zones
    // once; each pair of benchmarks needs its own byte count.
    std::size_t resource_bytes = 0;
    std::size_t events = 0;
};

const Calendar& calendar() {
    static const Calendar c = [] {
        Calendar out;
        std::mt19937 rng(20240501);
        std::vector<std::string> whole{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Kelo//Bench//PT"};
        for (const auto& z : zones()) whole.insert(whole.end(), z.vtimezone.begin(), z.vtimezone.end());
        std::size_t count = 0;
        for (std::size_t i = 0; count < kEvents; ++i) {
            Resource r = make_resource(rng, i, count);
            out.resource_bytes += r.text.size();
            // Only the text is moved, after its size was read; the lines are still needed for
            // `whole`.
            out.resources.push_back(std::move(r.text));
            whole.insert(whole.end(), r.vevents.begin(), r.vevents.end());
        }
        whole.emplace_back("END:VCALENDAR");
        out.events = count;
        out.whole = fold_ics_lines(whole);
        return out;
    }();
    return c;
}

// The floor: logical lines, each cut into name, parameters and value at the
// unquoted ';' and ':' characters; the pieces are only counted.
std::size_t plain_pass(std::string_view text) {
    std::size_t pieces = 0;
    std::string line;
    // Stops at the first unquoted ':', so the one inside a mailto value is not counted.
    // DTSTART;TZID="Europe/Lisbon":20250305T143000 adds two, one for the ';' and one for the ':'.
    auto split = [&] {
        bool quoted = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && c == ';') {
                ++pieces;
            } else if (!quoted && c == ':') {
                ++pieces;
                break;
            }
        }
    };
    // A logical line is known to be complete only when the next unfolded one starts, so each is
    // split at that moment, and the last one after the loop.
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view piece = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        // An empty line is skipped without ending the logical line, and the test must come before
        // front().
        if (piece.empty()) continue;
        if (piece.front() == ' ' || piece.front() == '\t') {
            // Folding adds exactly one blank or tab, so only that one is dropped; further blanks
            // belong to the value.
            line.append(piece.substr(1));
            continue;
        }
        if (!line.empty()) split();
        line.assign(piece);
    }
    if (!line.empty()) split();
    return pieces;
}

void BM_ReadResources(benchmark::State& state) {
    const auto& c = calendar();
    std::size_t events = 0;
    for (auto _ : state) {
        // Reset in each round, so the test after the loop compares one round's count, not the sum
        // of all.
        events = 0;
        for (const auto& r : c.resources) {
            auto e = kelo::calendar::parse_ics_events("/calendar/dav/a%40b.com/events/x.ics", r);
            if (e) ++events;
            benchmark::DoNotOptimize(e);
        }
    }
    // One result per resource is expected, with or without an override. The test keeps a time from
    // being taken for work that failed.
    if (events != c.resources.size()) state.SkipWithError("a resource did not read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.resource_bytes));
}

// Runs over the same texts as BM_ReadResources, one by one, so that both pay for the repeated
// headers and zones.
void BM_PlainResources(benchmark::State& state) {
    const auto& c = calendar();
    for (auto _ : state) {
        std::size_t pieces = 0;
        for (const auto& r : c.resources) pieces += plain_pass(r);
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.resource_bytes));
}

void BM_ReadWholeCalendar(benchmark::State& state) {
    const auto& c = calendar();
    std::size_t events = 0;
    for (auto _ : state) {
        auto all = kelo::calendar::parse_ics_instances("/calendar.ics", c.whole);
        events = all.size();
        benchmark::DoNotOptimize(all);
    }
    // Here the count is compared with the VEVENTs, overrides included: a series counts once, not
    // once for each occurrence.
    if (events != c.events) state.SkipWithError("not every event read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.whole.size()));
}

void BM_PlainWholeCalendar(benchmark::State& state) {
    const auto& c = calendar();
    for (auto _ : state) benchmark::DoNotOptimize(plain_pass(c.whole));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.whole.size()));
}

BENCHMARK(BM_ReadResources)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainResources)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadWholeCalendar)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainWholeCalendar)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto& c = calendar();  // built once, outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // The goal is the listing's; the whole calendar at once is reported beside it.
    auto ratio = [&](const char* ours, const char* floor, const char* what, std::size_t bytes, bool goal) {
        // A benchmark left out by a filter on the command line has no time, so its pair prints
        // nothing; the last test keeps the division below from a zero floor.
        if (!t.count(ours) || !t.count(floor) || t[floor] <= 0) return;
        const double r = t[ours] / t[floor];
        // 45 ms against 18 ms prints 2.50x and, where `goal` is set, OK.
        std::printf("%s (%zu bytes): %.2f ms, plain unfold-and-split %.2f ms: %.2fx%s\n", what, bytes, t[ours],
                    t[floor], r, goal ? (r <= 3.0 ? " (goal: at most 3.00x) OK" : " (goal: at most 3.00x) OVER") : "");
    };
    std::printf("%zu events in %zu resources\n", c.events, c.resources.size());
    // The names must match the functions registered with BENCHMARK: a misspelt one prints no line
    // at all.
    ratio("BM_ReadResources", "BM_PlainResources", "resources read with parse_ics_events", c.resource_bytes, true);
    ratio("BM_ReadWholeCalendar", "BM_PlainWholeCalendar", "whole calendar read with parse_ics_instances",
          c.whole.size(), false);
    benchmark::Shutdown();
    return 0;
}
