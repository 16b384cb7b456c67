// One calendar sync of N linked events (2,000 and 8,000) with 50 changed on
// each side, against the in-memory calendar and event store of the tests:
// varied titles with accents, descriptions, all-day and timed events. The
// floor is what any such sync must do: take in the N back-end records the
// store hands over (one copy each, into a hash map), the hash map of the
// links, one look-up per event, and the record conversions of the 100 changed
// events (kelo_event_object, google_event_json). Goal: at most 2x at 2,000
// events; the ratio at 8,000 shows that no step grows with the square of the
// events. The sources' three reads alone are reported too.
#include "calendar/sync.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar/event_model.h"
#include "fakes/memory_calendar.h"
#include "ratio_reporter.h"

namespace {

using kelo::calendar::CalProfile;
using kelo::calendar::KeloEvent;
using kelo::calendar::RemoteEvent;

constexpr int kChangedEachSide = 50;

const char* const kTitles[] = {"Reunião de orçamento",    "Visita técnica à obra", "Almoço com a diretoria",
                               "Revisão trimestral",      "Férias coletivas",      "Treinamento de segurança",
                               "Apresentação ao cliente", "Manutenção preventiva"};

KeloEvent varied_event(int i) {
    KeloEvent e;
    e.name = std::string(kTitles[i % 8]) + " nº " + std::to_string(i);
    e.description = "Pauta: orçamento, contratação e prazos. Responsável: João Conceição. " + std::to_string(i * 7);
    const int day = 1 + i % 28;
    const int month = 1 + (i / 28) % 12;
    char start[32], end[32];
    if (i % 5 == 0) {
        std::snprintf(start, sizeof start, "2026-%02d-%02dT00:00:00Z", month, day);
        std::snprintf(end, sizeof end, "2026-%02d-%02dT00:00:00Z", month, day);
        e.all_day = true;
    } else {
        std::snprintf(start, sizeof start, "2026-%02d-%02dT%02d:30:00Z", month, day, 8 + i % 9);
        std::snprintf(end, sizeof end, "2026-%02d-%02dT%02d:30:00Z", month, day, 9 + i % 9);
    }
    e.start = start;
    e.end = end;
    return e;
}

// Both sides after two runs over N events: every event linked, nothing left
// to do. Each timed run starts from a copy.
struct Linked {
    kelo::test::ChangeClock clock;
    kelo::test::MemoryRemoteCalendar remote{clock};
    kelo::test::MemoryKeloStore store{clock, "u1"};
    CalProfile profile;
    kelo::model::SyncScope scope{"u1", {}};

    explicit Linked(int n) {
        for (int i = 0; i < n; ++i) store.add(varied_event(i));
        for (int run = 0; run < 2; ++run) run_calendar_sync(profile, scope, remote, store, "2026-02-01T00:00:00+00:00");
    }
};

Linked& linked(int n) {
    static std::unordered_map<int, std::unique_ptr<Linked>> worlds;
    auto& w = worlds[n];
    if (!w) w = std::make_unique<Linked>(n);
    return *w;
}

// The copies one timed run works on, made and dropped while the clock is
// stopped (both benchmarks make them, so that both meet the same heap).
struct RunCopies {
    std::optional<kelo::test::MemoryRemoteCalendar> remote;
    std::optional<kelo::test::MemoryKeloStore> store;
    std::optional<CalProfile> profile;

    // Fresh copies of `base` with 50 changes on each side, spread evenly.
    void renew(const Linked& base, int n) {
        remote.reset();
        store.reset();
        profile.reset();
        remote.emplace(base.remote);
        store.emplace(base.store);
        profile.emplace(base.profile);
        const int step = n / (2 * kChangedEachSide);
        int changed = 0;
        for (auto it = profile->map.begin(); it != profile->map.end(); ++it, ++changed) {
            if (changed % step != 0) continue;
            if ((changed / step) % 2 == 0)
                remote->edit(it->second.google_id, [](RemoteEvent& e) { e.summary += " (remarcada)"; });
            else
                store->edit(it->first, [](KeloEvent& e) { e.description += " Atualizado."; });
        }
    }
};

void BM_Sync(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Linked& base = linked(n);
    RunCopies copies;
    for (auto _ : state) {
        state.PauseTiming();
        copies.renew(base, n);
        state.ResumeTiming();
        auto report =
            run_calendar_sync(*copies.profile, base.scope, *copies.remote, *copies.store, "2026-02-02T00:00:00+00:00");
        benchmark::DoNotOptimize(report);
        if (report.pushed != kChangedEachSide || report.pulled != kChangedEachSide)
            state.SkipWithError("the sync did not take every change");
    }
}

void BM_Floor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Linked& base = linked(n);
    const std::vector<KeloEvent> events = base.store.live();
    const std::vector<RemoteEvent> remote_events = base.remote.live();
    const int step = n / (2 * kChangedEachSide);
    RunCopies copies;
    for (auto _ : state) {
        state.PauseTiming();
        copies.renew(base, n);
        state.ResumeTiming();
        std::unordered_map<std::string, std::string> by_remote;
        by_remote.reserve(base.profile.map.size());
        for (const auto& [id, entry] : base.profile.map) by_remote.emplace(entry.google_id, id);
        // The records as a source hands them over: one copy each.
        std::unordered_map<std::string, KeloEvent> by_id;
        by_id.reserve(events.size());
        for (const auto& e : events) by_id.emplace(e.id, e);
        std::size_t found = 0;
        for (const auto& e : events) found += by_id.count(e.id) + base.profile.map.count(e.id);
        for (int i = 0; i < 2 * kChangedEachSide; ++i) {
            const KeloEvent& kelo_event = events[static_cast<std::size_t>(i * step)];
            if (i % 2 == 0) {
                const RemoteEvent& remote_event = remote_events[static_cast<std::size_t>(i * step)];
                auto k = by_remote.find(remote_event.id);
                found += k != by_remote.end();
                benchmark::DoNotOptimize(kelo::calendar::kelo_event_object(&kelo_event.doc, remote_event));
            } else {
                benchmark::DoNotOptimize(kelo::calendar::google_event_json(kelo_event));
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

// The three reads of a sync alone, as the in-memory sources answer them (the
// answers dropped within the time, as a sync drops them).
void BM_SourceReads(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Linked& base = linked(n);
    std::vector<std::string> ids;
    ids.reserve(base.profile.map.size());
    for (const auto& [id, entry] : base.profile.map) ids.push_back(id);
    RunCopies copies;
    for (auto _ : state) {
        state.PauseTiming();
        copies.renew(base, n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(copies.remote->list_changes(copies.profile->sync_token));
        benchmark::DoNotOptimize(copies.store->changed_since(copies.profile->kelo_mark));
        benchmark::DoNotOptimize(copies.store->events_by_ids(ids));
    }
}

BENCHMARK(BM_Sync)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Floor)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SourceReads)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    for (const char* n : {"2000", "8000"}) {
        const std::string ours = std::string("BM_Sync/") + n, floor = std::string("BM_Floor/") + n;
        if (!t.count(ours) || !t.count(floor) || t[floor] <= 0) continue;
        const double r = t[ours] / t[floor];
        std::printf(
            "sync of %s linked events, %d changed on each side: %.3f ms, look-ups and conversions %.3f ms: "
            "%.2fx (goal: at most 2.00x) %s\n",
            n, kChangedEachSide, t[ours], t[floor], r, r <= 2.0 ? "OK" : "OVER");
    }
    for (const char* n : {"2000", "8000"}) {
        const std::string reads = std::string("BM_SourceReads/") + n, ours = std::string("BM_Sync/") + n,
                          floor = std::string("BM_Floor/") + n;
        if (!t.count(reads)) continue;
        std::printf("the sources' three reads alone at %s events: %.3f ms", n, t[reads]);
        if (t.count(ours) && t.count(floor) && t[floor] > 0)
            std::printf("; the sync without them against the floor: %.2fx", (t[ours] - t[reads]) / t[floor]);
        std::printf("\n");
    }
    if (t.count("BM_Sync/2000") && t.count("BM_Sync/8000") && t["BM_Sync/2000"] > 0)
        std::printf("8,000 against 2,000 events: %.2fx the time for 4x the events\n",
                    t["BM_Sync/8000"] / t["BM_Sync/2000"]);
    benchmark::Shutdown();
    return 0;
}
