// The unified inbox over three accounts of 20,000 messages each, each on its
// own loopback Dovecot: the whole command (accounts, credentials, the three
// pages at once on the accounts' sessions, the merge, the cache write and
// the JSON answer) against the floor of three bare page fetches of the same
// size run side by side by our IMAP client on open sessions (goal: at most
// 1.3x); beside it, the same pages on bare sockets, unparsed. The messages
// vary: senders, accented subjects, sizes, attachments.
#include <stdlib.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bare_imap.h"
#include "commands/mail_messages.h"
#include "fakes/dovecot_server.h"
#include "json/json.h"
#include "mail/connections/imap_connect.h"
#include "mail/mailbox/account_runs.h"
#include "mail/messages/summaries.h"
#include "mail_app_run.h"
#include "mail_corpus.h"
#include "ratio_reporter.h"

namespace {

using kelo::test::DovecotServer;

const int kMessages = std::getenv("KELO_BENCH_MESSAGES") ? std::atoi(std::getenv("KELO_BENCH_MESSAGES")) : 20'000;
constexpr std::uint32_t kPage = 200;
constexpr std::size_t kAccounts = 3;

// Made in main and stopped before it returns (their destructors end Dovecot).
std::array<std::unique_ptr<DovecotServer>, kAccounts> g_servers;

kelo::model::MailAccount account(std::size_t i) {
    kelo::model::MailAccount a;
    a.id = "6f1c2d3e-0000-4000-8000-00000000000" + std::to_string(i + 1);
    a.label = "Conta " + std::to_string(i + 1);
    a.email = "ana" + std::to_string(i) + "@exemplo.com.br";
    a.username = DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(g_servers[i]->imap_port()), kelo::model::MailSecurity::plain};
    a.smtp = {"127.0.0.1", 2525, kelo::model::MailSecurity::plain};
    return a;
}

kelo::net::Deadline in_a_minute() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

// The run's application handle with the three accounts.
struct Run : MailAppRun {
    Run() : MailAppRun(accounts(), DovecotServer::kPassword) {}
    static std::vector<kelo::model::MailAccount> accounts() {
        std::vector<kelo::model::MailAccount> out;
        for (std::size_t i = 0; i < kAccounts; ++i) out.push_back(account(i));
        return out;
    }
};

void BM_UnifiedCommand(benchmark::State& state) {
    Run run;
    if (!run.ok) return state.SkipWithError("accounts");
    for (auto _ : state) {
        auto answer = kelo::commands::mail_list_unified(*run.app, run.state, run.signin, kPage);
        if (!answer) return state.SkipWithError(answer.error().c_str());
        if (answer->messages.size() != kPage || !answer->errors.empty())
            return state.SkipWithError(kelo::json::to_text(answer->errors).c_str());
        // The answer as the dispatcher turns it into JSON.
        benchmark::DoNotOptimize(kelo::json::to_ordered(*answer).size());
    }
}

// The floor: the three pages read at once by our client on sessions opened
// beforehand, nothing merged, stored or written out.
void BM_BarePages(benchmark::State& state) {
    std::array<kelo::mail::ImapSession, kAccounts> sessions;
    for (std::size_t i = 0; i < kAccounts; ++i) {
        auto s = kelo::mail::connect_imap(account(i), kelo::mail::PasswordLogin{DovecotServer::kPassword});
        if (!s) return state.SkipWithError(s.error().message.c_str());
        sessions[i] = std::move(*s);
    }
    for (auto _ : state) {
        std::array<std::size_t, kAccounts> sizes{};
        kelo::mail::run_all_at_once(kAccounts, [&](std::size_t i) {
            auto page = kelo::mail::fetch_summary_page(*sessions[i], account(i).id, "INBOX", 0, kPage, in_a_minute());
            sizes[i] = page ? page->messages.size() : 0;
        });
        for (auto n : sizes)
            if (n != kPage) return state.SkipWithError("page");
        benchmark::DoNotOptimize(sizes.data());
    }
}

// A floor that owes nothing to our client: the same EXAMINE and FETCH of the
// three pages on bare sockets, side by side as the floor above runs them,
// the answers read up to their tagged completion and not parsed.
void BM_SocketPages(benchmark::State& state) {
    std::array<BareImap, kAccounts> wires;
    for (std::size_t i = 0; i < kAccounts; ++i)
        if (!wires[i].open(g_servers[i]->imap_port(), DovecotServer::kUser, DovecotServer::kPassword))
            return state.SkipWithError("login");
    const auto last = static_cast<std::uint32_t>(kMessages), first = last - kPage + 1;
    for (auto _ : state) {
        std::array<bool, kAccounts> read{};
        kelo::mail::run_all_at_once(kAccounts, [&](std::size_t i) { read[i] = wires[i].page(first, last); });
        for (bool ok : read)
            if (!ok) return state.SkipWithError("page");
        benchmark::DoNotOptimize(read.data());
    }
}

BENCHMARK(BM_SocketPages)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePages)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnifiedCommand)->MinTime(3.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (std::size_t i = 0; i < kAccounts; ++i) {
        g_servers[i] = std::make_unique<DovecotServer>();
        std::mt19937 rng(static_cast<unsigned>(11 + i));
        for (int m = 0; m < kMessages; ++m) g_servers[i]->drop_message(corpus_message(rng, m));
    }
    // Dovecot indexes a maildir on its first open; that is not what is measured.
    for (std::size_t i = 0; i < kAccounts; ++i) {
        auto s = kelo::mail::connect_imap(account(i), kelo::mail::PasswordLogin{DovecotServer::kPassword});
        if (!s || !kelo::mail::fetch_summary_page(**s, "warm", "INBOX", 0, kPage, in_a_minute())) {
            std::fprintf(stderr, "could not read the INBOX of server %zu\n", i + 1);
            return 1;
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.times["BM_UnifiedCommand"], bare = reporter.times["BM_BarePages"],
           wire = reporter.times["BM_SocketPages"];
    std::printf(
        "Unified inbox of %u over %zu accounts of %d messages: %.2f ms, the %zu bare pages side by side: %.2f ms: "
        "%.2fx (goal: at most 1.3x) %s\n",
        kPage, kAccounts, kMessages, ours, kAccounts, bare, ours / bare, ours / bare <= 1.3 ? "OK" : "OVER");
    std::printf(
        "Beside it, the same EXAMINE and FETCH on bare sockets, unparsed: %.2f ms (the command %.2fx, the bare "
        "pages %.2fx)\n",
        wire, ours / wire, bare / wire);
    benchmark::Shutdown();
    for (auto& s : g_servers) s.reset();
    return 0;
}
