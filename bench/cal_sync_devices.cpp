// The first sync of one calendar by one installation, and by two
// installations of the same user at once, on 4, 8 and 16 slots: 100
// generated events in a loopback Radicale (zones, all-day, series, attendees,
// accents) and 100 events in the fake back end, whose jobs end 500 ms after
// each write. Each run starts from a calendar and a back end of its own. It
// reports the wall time of the round (the slower device), the per-event
// errors (a request past its 30 s limit is one) and whether every event
// ended up once on each side. There is no independent tool that syncs two
// copies of one calendar at once: the figures compare the slot counts with
// each other, one device against two.
#include "calendar/sync.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "calendar/caldav_calendar.h"
#include "calendar/kelo_calendar_api.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/radicale_server.h"
#include "fakes/varied_calendar.h"

namespace {

using namespace std::chrono_literals;

constexpr int kEvents = 100;  // on each side
constexpr auto kJobTakes = 500ms;
const char* const kNow = "2026-02-01T00:00:00+00:00";
const char* const kTopics[] = {"orçamento", "produção", "logística", "contratação", "manutenção", "segurança"};

kelo::test::RadicaleServer& radicale() {
    static kelo::test::RadicaleServer server;
    return server;
}

std::string fresh_calendar() {
    static int calendars = 0;
    const std::string id = "aparelhos-" + std::to_string(++calendars);
    radicale().make_calendar(id);
    const std::string path = "/kelo/calendar/dav/" + id + "/events/";
    for (int i = 0; i < kEvents; ++i) {
        const int status = radicale().request("PUT", path + kelo::test::varied_event_file(i),
                                              kelo::test::varied_vcalendar(i), "text/calendar; charset=utf-8");
        if (status != 201) throw std::runtime_error("PUT of event " + std::to_string(i));
    }
    return id;
}

// Whether each event is once on each side.
bool each_once(const std::string& calendar, const std::string& backend_url) {
    const auto connection = kelo::calendar::caldav_client_new(radicale().base_url(), kelo::test::RadicaleServer::kUser,
                                                              kelo::test::RadicaleServer::kPassword);
    auto listed = kelo::calendar::CalDavCalendar(connection, calendar).list_changes(std::nullopt);
    auto live = kelo::calendar::KeloCalendarApi(backend_url, "tok", "pt-BR").changed_since("");
    if (!listed || !live) return false;
    std::multiset<std::string> remote, backend;
    for (const auto& e : listed->events) remote.insert(e.summary);
    for (const auto& e : *live) backend.insert(e.name);
    // Generated summaries may repeat: the sides are compared as multisets.
    return remote.size() == 2 * kEvents && remote == backend;
}

// Arguments: devices (1 or 2), slots.
void BM_FirstSyncDevices(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const auto slots = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        const std::string calendar = fresh_calendar();
        kelo::test::KeloBackendFake backend;
        kelo::test::FakeEventStore documents{backend, "u1"};
        documents.set_job_script({.takes = kJobTakes});
        for (int i = 0; i < kEvents; ++i)
            documents.add_event("Reunião de " + std::string(kTopics[i % 6]) + " nº " + std::to_string(i),
                                {{"start", "2026-05-" + std::to_string(10 + i % 18) + "T13:00:00Z"},
                                 {"end", "2026-05-" + std::to_string(10 + i % 18) + "T14:00:00Z"},
                                 {"all_day", false}});
        std::vector<std::future<kelo::model::CalSyncReport>> runs;
        const auto start = std::chrono::steady_clock::now();
        for (int d = 0; d < devices; ++d) {
            runs.push_back(std::async(std::launch::async, [&] {
                const auto connection = kelo::calendar::caldav_client_new(
                    radicale().base_url(), kelo::test::RadicaleServer::kUser, kelo::test::RadicaleServer::kPassword);
                const kelo::calendar::CalDavCalendar remote(connection, calendar);
                const kelo::calendar::KeloCalendarApi store(backend.base_url(), "tok", "pt-BR");
                kelo::calendar::CalProfile profile;
                return run_calendar_sync(profile, {"u1", {}}, remote, store, kNow, {.slots = slots});
            }));
        }
        std::size_t errors = 0;
        for (auto& run : runs) {
            const auto report = run.get();
            errors += report.errors.size();
            if (!report.errors.empty()) std::fprintf(stderr, "a per-event error: %s\n", report.errors.front().c_str());
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["errors"] = static_cast<double>(errors);
        state.counters["each_once"] = each_once(calendar, backend.base_url()) ? 1 : 0;
        backend.stop();
    }
}

BENCHMARK(BM_FirstSyncDevices)
    ->ArgsProduct({{1, 2}, {4, 8, 16}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
