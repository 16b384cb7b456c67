// A page of 200 summaries from a 50,000-message INBOX on a loopback Dovecot:
// our path (EXAMINE, FETCH, parse, summaries) against the same FETCH with
// the same items written and read on a bare socket. The messages vary: senders, accented subjects,
// sizes, some with attachments.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "bare_imap.h"
#include "fakes/dovecot_server.h"
#include "mail/connections/imap_connect.h"
#include "mail/messages/summaries.h"
#include "mail_corpus.h"
#include "ratio_reporter.h"

namespace {

const int kMessages = std::getenv("KELO_BENCH_MESSAGES") ? std::atoi(std::getenv("KELO_BENCH_MESSAGES")) : 50'000;
constexpr std::uint32_t kPage = 200;

// Made in main and stopped before it returns (its destructor ends Dovecot).
std::unique_ptr<kelo::test::DovecotServer> g_server;

kelo::test::DovecotServer& server() { return *g_server; }

kelo::model::MailAccount account() {
    kelo::model::MailAccount a;
    a.id = "bench";
    a.username = kelo::test::DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server().imap_port()), kelo::model::MailSecurity::plain};
    return a;
}

void BM_KeloPage(benchmark::State& state) {
    auto s = kelo::mail::connect_imap(account(), kelo::mail::PasswordLogin{kelo::test::DovecotServer::kPassword});
    if (!s) return state.SkipWithError(s.error().message.c_str());
    for (auto _ : state) {
        auto page = kelo::mail::fetch_summary_page(**s, "bench", "INBOX", 0, kPage,
                                                   std::chrono::steady_clock::now() + std::chrono::seconds(60));
        if (!page || page->messages.size() != kPage) return state.SkipWithError("page");
        benchmark::DoNotOptimize(page->messages.data());
    }
}

// The floor: the same EXAMINE and FETCH written on a bare socket and its
// answer read up to the tagged completion, with no parsing at all.
void BM_BareFetch(benchmark::State& state) {
    BareImap wire;
    if (!wire.open(server().imap_port(), kelo::test::DovecotServer::kUser, kelo::test::DovecotServer::kPassword))
        return state.SkipWithError("login");
    for (auto _ : state) {
        if (!wire.page(static_cast<std::uint32_t>(kMessages) - kPage + 1, static_cast<std::uint32_t>(kMessages)))
            return state.SkipWithError("page");
        benchmark::DoNotOptimize(wire.buffer().data());
    }
}

BENCHMARK(BM_BareFetch)->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeloPage)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_server = std::make_unique<kelo::test::DovecotServer>();
    std::mt19937 rng(7);
    for (int i = 0; i < kMessages; ++i) g_server->drop_message(corpus_message(rng, i));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.times["BM_KeloPage"], bare = reporter.times["BM_BareFetch"];
    std::printf(
        "Page of %u summaries from a %d-message INBOX: %.2f ms, the same EXAMINE and FETCH read on a bare socket: %.2f "
        "ms: "
        "%.2fx (goal: at most 1.2x) %s\n",
        kPage, kMessages, ours, bare, ours / bare, ours / bare <= 1.2 ? "OK" : "OVER");
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
