// One calendar sync of N linked events (2,000 and 8,000) with 50 changed on
// each side, against the in-memory calendar and event store of the tests:
// varied titles with accents, descriptions, all-day and timed events. The
// floor is what any such sync must do: take in the N back-end records the
// store hands over (one copy each, into a hash map), the hash map of the
// links, one look-up per event, and the record conversions of the 100 changed
// events (kelo_event_object, google_event_json). Goal: at most 2x at 2,000
// events; the ratio at 8,000 shows that no step grows with the square of the
// events. The sources' three reads alone are reported too.
//
// Then the first sync of a calendar never synced: 2,000 generated events
// (zones, all-day, series with a moved occurrence, attendees, accents;
// KELO_BENCH_CAL_EVENTS sets another number) in a loopback Radicale, each
// run on a calendar of its own. The CalDAV side (into the in-memory store,
// whose writes cost nothing) against vdirsyncer's first sync of the same
// kind of calendar into a folder: goal at most 2x. The same sync into the
// fake back end, whose jobs end 500 ms after each write: goal within 3
// minutes. Each also through a loopback proxy that adds 30 ms to every round
// trip (and to every new connection); through it, the connections opened to
// Radicale and to the back end are counted beside the back end's requests.
// Radicale takes a lock over its storage for every write, so the first
// sync's tag writes also run against a second floor: the same listing and
// one PUT of each tagged text, on bare libcurl and as many threads.
#include "calendar/sync.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "calendar/caldav_calendar.h"
#include "calendar/event_model.h"
#include "calendar/kelo_calendar_api.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/latency_proxy.h"
#include "fakes/memory_calendar.h"
#include "fakes/radicale_server.h"
#include "fakes/temp_dir.h"
#include "fakes/varied_calendar.h"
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

// ------------------------------------------------------------ the first sync

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRoundTrip = 30ms;
constexpr auto kJobTakes = 500ms;
const char* const kFirstNow = "2026-02-01T00:00:00+00:00";

// KELO_BENCH_CAL_SLOTS runs the first syncs on another number of slots (1:
// one operation after another, as before they ran side by side).
std::size_t first_sync_slots() {
    const char* n = std::getenv("KELO_BENCH_CAL_SLOTS");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? static_cast<std::size_t>(v) : kelo::calendar::kSyncSlots;
}

int first_sync_events() {
    const char* n = std::getenv("KELO_BENCH_CAL_EVENTS");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? v : 2000;
}

// One request on bare libcurl on its own easy handle, within `limit`; the
// answer's status, its body into `body` when given.
long bare_request(CURL* h, const std::string& method, const std::string& url, const std::string& content_type,
                  const std::string& depth, const std::string& payload, std::string* body, long limit = 60) {
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, kelo::test::RadicaleServer::kUser);
    curl_easy_setopt(h, CURLOPT_PASSWORD, kelo::test::RadicaleServer::kPassword);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limit);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + content_type).c_str());
    if (!depth.empty()) headers = curl_slist_append(headers, ("Depth: " + depth).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    auto keep = +[](char* data, size_t size, size_t n, void* out) {
        if (out) static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
    };
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return status;
}

const char* const kFullListing =
    R"(<?xml version="1.0" encoding="utf-8"?><d:sync-collection xmlns:d="DAV:">)"
    R"(<d:sync-token/><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>)";

// One Radicale for every run, and the proxy in front of it.
struct FirstSyncServers {
    kelo::test::RadicaleServer radicale;
    kelo::test::LatencyProxy far{radicale.port(), kRoundTrip};
    int calendars = 0;

    std::string base_url(bool through_proxy) const {
        return "http://127.0.0.1:" + std::to_string(through_proxy ? far.port() : radicale.port()) + "/kelo";
    }
    // A calendar never synced, with the generated events written as
    // Radicale's own files (as many PUTs would, without their time). Events
    // PUT through Radicale are in its caches; files written beside it are
    // read and parsed all at once by the first listing, which under load
    // takes longer than a request may: one listing, not timed, fills them.
    std::string fresh_calendar(int events) {
        const std::string id = "primeira-" + std::to_string(++calendars);
        radicale.make_calendar(id);
        const fs::path dir = fs::path(radicale.collections_dir()) / "kelo/calendar/dav" / id / "events";
        for (int i = 0; i < events; ++i) {
            std::ofstream out(dir / kelo::test::varied_event_file(i), std::ios::binary);
            out << kelo::test::varied_vcalendar(i);
        }
        CURL* h = curl_easy_init();
        const long listed = bare_request(h, "REPORT", base_url(false) + "/calendar/dav/" + id + "/events/",
                                         "application/xml", "1", kFullListing, nullptr, 600);
        curl_easy_cleanup(h);
        if (listed != 207) throw std::runtime_error("the first listing of " + id + ": " + std::to_string(listed));
        return id;
    }
};

FirstSyncServers& first_sync_servers() {
    static FirstSyncServers servers;
    return servers;
}

std::string run_text(const std::string& command) { return "env -u PYTHONPATH -u PYTHONHOME timeout 900 " + command; }

// vdirsyncer's first sync of the calendar into an empty folder; the seconds
// of `vdirsyncer sync` alone (its discovery is not counted).
std::optional<double> vdirsyncer_first_sync(const std::string& url, int events, std::string& why) {
    kelo::test::TempDir dir;
    const fs::path local = dir.path() / "local";
    fs::create_directories(local);
    const fs::path config = dir.path() / "config";
    {
        std::ofstream out(config);
        out << "[general]\nstatus_path = \"" << (dir.path() / "status").string() << "/\"\n\n"
            << "[pair agenda]\na = \"remota\"\nb = \"local\"\ncollections = null\n\n"
            << "[storage remota]\ntype = \"caldav\"\nurl = \"" << url << "\"\nusername = \""
            << kelo::test::RadicaleServer::kUser << "\"\npassword = \"" << kelo::test::RadicaleServer::kPassword
            << "\"\n\n[storage local]\ntype = \"filesystem\"\npath = \"" << local.string()
            << "/\"\nfileext = \".ics\"\n";
    }
    const std::string log = (dir.path() / "log").string();
    const std::string base = "vdirsyncer -c " + config.string();
    if (std::system(run_text("sh -c 'yes | " + base + " discover' >" + log + " 2>&1").c_str()) != 0) {
        why = "vdirsyncer discover failed";
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(run_text(base + " sync >>" + log + " 2>&1").c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(local)) files += entry.path().extension() == ".ics";
    if (rc != 0 || files != events) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        why = "vdirsyncer sync: rc " + std::to_string(rc) + ", " + std::to_string(files) + " files\n" + text.str();
        return std::nullopt;
    }
    return seconds;
}

// The run's seconds as the iteration's time; false (the benchmark skipped
// with the reason) when it did not do the work.
bool record_run(benchmark::State& state, const std::optional<double>& seconds, const std::string& why) {
    if (!seconds) {
        state.SkipWithError(why.c_str());
        return false;
    }
    state.SetIterationTime(*seconds);
    return true;
}

void BM_FirstSyncVdirsyncer(benchmark::State& state) {
    const bool far = state.range(0) != 0;
    const int events = first_sync_events();
    auto& servers = first_sync_servers();
    for (auto _ : state) {
        const std::string id = servers.fresh_calendar(events);
        std::string why;
        auto seconds = vdirsyncer_first_sync(servers.base_url(far) + "/calendar/dav/" + id + "/events/", events, why);
        if (!record_run(state, seconds, why)) return;
    }
}

// The floor of the CalDAV side: the requests a first sync cannot do
// without, on bare libcurl and as many threads as our slots. The listing
// (the sync REPORT, then multigets of 50 of the hrefs it names), then one
// PUT per event of the text with its tag: the generated text, so that
// nothing of the answers is read but the hrefs.
std::optional<double> bare_first_sync(bool far, int events, std::string& why) {
    auto& servers = first_sync_servers();
    const std::string id = servers.fresh_calendar(events);
    const std::string collection = servers.base_url(far) + "/calendar/dav/" + id + "/events/";
    const auto start = std::chrono::steady_clock::now();
    CURL* h = curl_easy_init();
    std::string listing;
    const long listed = bare_request(h, "REPORT", collection, "application/xml", "1", kFullListing, &listing);
    // Radicale writes each href as an absolute path: "<href>/kelo/...</href>".
    std::vector<std::string> hrefs;
    for (std::size_t at = listing.find("href>/"); at != std::string::npos; at = listing.find("href>/", at + 5)) {
        std::string href = listing.substr(at + 5, listing.find('<', at) - at - 5);
        if (href.ends_with(".ics")) hrefs.push_back(std::move(href));
    }
    for (std::size_t at = 0; at < hrefs.size(); at += 50) {
        std::string body = R"(<?xml version="1.0" encoding="utf-8"?><c:calendar-multiget xmlns:d="DAV:" )"
                           R"(xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/><c:calendar-data/>)"
                           R"(</d:prop>)";
        for (std::size_t i = at; i < std::min(hrefs.size(), at + 50); ++i) body += "<d:href>" + hrefs[i] + "</d:href>";
        body += "</c:calendar-multiget>";
        bare_request(h, "REPORT", collection, "application/xml", "1", body, nullptr);
    }
    curl_easy_cleanup(h);
    std::atomic<int> next{0}, stored{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < first_sync_slots(); ++t) {
        threads.emplace_back([&] {
            CURL* put = curl_easy_init();
            for (int i = next++; i < events; i = next++) {
                std::string text = kelo::test::varied_vcalendar(i);
                text.insert(text.find("END:VEVENT"), "X-KELO-EVENT-ID:ev" + std::to_string(i) + "\r\n");
                const long status = bare_request(put, "PUT", collection + kelo::test::varied_event_file(i),
                                                 "text/calendar; charset=utf-8", "", text, nullptr);
                stored += status / 100 == 2;
            }
            curl_easy_cleanup(put);
        });
    }
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (listed != 207 || static_cast<int>(hrefs.size()) != events || stored != events) {
        why = "bare floor: listing " + std::to_string(listed) + " of " + std::to_string(hrefs.size()) + ", stored " +
              std::to_string(stored.load());
        return std::nullopt;
    }
    return seconds;
}

void BM_FirstSyncBareRequests(benchmark::State& state) {
    const bool far = state.range(0) != 0;
    const int events = first_sync_events();
    for (auto _ : state) {
        std::string why;
        auto seconds = bare_first_sync(far, events, why);
        if (!record_run(state, seconds, why)) return;
    }
}

// Our first sync of a fresh calendar into `store`; its seconds, or the
// reason it did not do the work.
template <class Store>
std::optional<double> our_first_sync(bool far, int events, const Store& store, std::string& why) {
    auto& servers = first_sync_servers();
    const std::string id = servers.fresh_calendar(events);
    const auto connection = kelo::calendar::caldav_client_new(servers.base_url(far), kelo::test::RadicaleServer::kUser,
                                                              kelo::test::RadicaleServer::kPassword);
    const kelo::calendar::CalDavCalendar remote(connection, id);
    CalProfile profile;
    const auto start = std::chrono::steady_clock::now();
    const auto report = run_calendar_sync(profile, {"u1", {}}, remote, store, kFirstNow, {.slots = first_sync_slots()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.errors.empty() || report.pulled != static_cast<std::uint32_t>(events)) {
        why = "pulled " + std::to_string(report.pulled) + ", errors " + std::to_string(report.errors.size()) +
              (report.errors.empty() ? std::string() : ": " + report.errors.front());
        return std::nullopt;
    }
    return seconds;
}

// Through the proxy: the connections the run opened to Radicale (which
// answers HTTP/1.0 and closes each one, so one a request).
void count_caldav_connections(benchmark::State& state, bool far, int before) {
    if (far) state.counters["caldav_connections"] = first_sync_servers().far.connections() - before;
}

void BM_FirstSyncCalDav(benchmark::State& state) {
    const bool far = state.range(0) != 0;
    const int events = first_sync_events();
    for (auto _ : state) {
        kelo::test::ChangeClock clock;
        const kelo::test::MemoryKeloStore store{clock, "u1"};
        std::string why;
        const int before = first_sync_servers().far.connections();
        auto seconds = our_first_sync(far, events, store, why);
        if (!record_run(state, seconds, why)) return;
        count_caldav_connections(state, far, before);
    }
}

void BM_FirstSyncIntoBackend(benchmark::State& state) {
    const bool far = state.range(0) != 0;
    const int events = first_sync_events();
    for (auto _ : state) {
        kelo::test::KeloBackendFake backend;
        kelo::test::FakeEventStore documents{backend, "u1"};
        documents.set_job_script({.takes = kJobTakes});
        const std::string direct = backend.base_url();
        const int port = std::atoi(direct.substr(direct.rfind(':') + 1).c_str());
        std::optional<kelo::test::LatencyProxy> backend_far;
        if (far) backend_far.emplace(port, kRoundTrip);
        const kelo::calendar::KeloCalendarApi store(
            far ? "http://127.0.0.1:" + std::to_string(backend_far->port()) : direct, "tok", "pt-BR");
        std::string why;
        const int before = first_sync_servers().far.connections();
        auto seconds = our_first_sync(far, events, store, why);
        if (!record_run(state, seconds, why)) return;
        count_caldav_connections(state, far, before);
        // The back end keeps its connections open: they are reused.
        state.counters["backend_requests"] = static_cast<double>(backend.requests().size());
        if (far) state.counters["backend_connections"] = backend_far->connections();
    }
}

BENCHMARK(BM_Sync)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Floor)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SourceReads)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Argument 1: through the proxy.
BENCHMARK(BM_FirstSyncVdirsyncer)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncBareRequests)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncCalDav)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncIntoBackend)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    for (const char* far : {"0", "1"}) {
        const char* where = far[0] == '1' ? "through the 30 ms proxy" : "on loopback";
        const std::string ours = std::string("BM_FirstSyncCalDav/") + far,
                          floor = std::string("BM_FirstSyncVdirsyncer/") + far,
                          backend = std::string("BM_FirstSyncIntoBackend/") + far;
        if (t.count(ours) && t.count(floor) && t[floor] > 0) {
            const double r = t[ours] / t[floor];
            std::printf(
                "first sync of %d events, %s: CalDAV side %.0f ms, vdirsyncer %.0f ms: %.2fx (goal: at most "
                "2.00x) %s\n",
                first_sync_events(), where, t[ours], t[floor], r, r <= 2.0 ? "OK" : "OVER");
        }
        const std::string bare = std::string("BM_FirstSyncBareRequests/") + far;
        if (t.count(ours) && t.count(bare) && t[bare] > 0)
            std::printf(
                "first sync of %d events, %s: CalDAV side %.0f ms, the same tag writes on bare libcurl %.0f "
                "ms: %.2fx\n",
                first_sync_events(), where, t[ours], t[bare], t[ours] / t[bare]);
        if (t.count(backend))
            std::printf(
                "first sync of %d events into the back end (jobs of 500 ms), %s: %.0f ms (goal: at most "
                "180000 ms) %s\n",
                first_sync_events(), where, t[backend], t[backend] <= 180000 ? "OK" : "OVER");
    }
    if (std::ifstream load("/proc/loadavg"); load) {
        std::string line;
        std::getline(load, line);
        std::printf("load average: %s\n", line.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
