// A page of 200 summaries from a loopback Dovecot folder that holds three
// messages whose summaries the client cannot read whole (multiparts nested
// 70 deep, 10,000 attachments, 40,000 Cc addresses) among ordinary ones,
// against the same page of a folder where ordinary messages stand in their
// places. Both go the whole way: EXAMINE, FETCH, parse, summaries; the
// hostile page also asks once more for the rows that lost their dates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "fakes/dovecot_server.h"
#include "fakes/hostile_mail.h"
#include "mail/imap_connect.h"
#include "mail/summaries.h"
#include "mail_corpus.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint32_t kPage = 200;

// Made in main and stopped before it returns (its destructor ends Dovecot).
std::unique_ptr<kelo::test::DovecotServer> g_server;

std::expected<kelo::mail::ImapSession, kelo::mail::MailError> session() {
    kelo::model::MailAccount a;
    a.id = "bench";
    a.username = kelo::test::DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(g_server->imap_port()), kelo::model::MailSecurity::plain};
    return kelo::mail::connect_imap(a, kelo::mail::PasswordLogin{kelo::test::DovecotServer::kPassword});
}

void page_of(benchmark::State& state, const char* folder) {
    auto s = session();
    if (!s) return state.SkipWithError(s.error().message.c_str());
    for (auto _ : state) {
        auto page = kelo::mail::fetch_summary_page(**s, "bench", folder, 0, kPage,
                                                   std::chrono::steady_clock::now() + std::chrono::seconds(60));
        if (!page || page->messages.size() != kPage) return state.SkipWithError("page");
        benchmark::DoNotOptimize(page->messages.data());
    }
}

void BM_PlainPage(benchmark::State& state) { page_of(state, "Comuns"); }
void BM_HostilePage(benchmark::State& state) { page_of(state, "Hostis"); }

BENCHMARK(BM_PlainPage)->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostilePage)->MinTime(3.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_server = std::make_unique<kelo::test::DovecotServer>();
    {
        auto s = session();
        for (const char* folder : {"Comuns", "Hostis"}) {
            kelo::net::imap::Command create("CREATE");
            create.string(folder);
            if (!s || !(*s)->run(create, std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
                std::fprintf(stderr, "the folder %s could not be made\n", folder);
                return 1;
            }
        }
    }
    // The same messages in both folders, but for three in the hostile one.
    std::mt19937 plain(7), hostile(7);
    for (int i = 0; i < static_cast<int>(kPage); ++i) {
        g_server->drop_message(corpus_message(plain, i), "Comuns");
        auto ordinary = corpus_message(hostile, i);
        if (i == 50)
            ordinary = kelo::test::deeply_nested_message("aninhada", 70);
        else if (i == 100)
            ordinary = kelo::test::many_attachments_message("anexos", 10000);
        else if (i == 150)
            ordinary = kelo::test::many_copies_message("copias", 40000);
        g_server->drop_message(ordinary, "Hostis");
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double hostile_ms = reporter.times["BM_HostilePage"], plain_ms = reporter.times["BM_PlainPage"];
    std::printf(
        "Page of %u summaries with 3 hostile messages: %.2f ms, the same page without them: %.2f ms: %.2fx "
        "(goal: at most 1.2x) %s\n",
        kPage, hostile_ms, plain_ms, hostile_ms / plain_ms, hostile_ms / plain_ms <= 1.2 ? "OK" : "OVER");
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
