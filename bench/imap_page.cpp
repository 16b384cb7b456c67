// A page of 200 summaries from a 50,000-message INBOX on a loopback Dovecot:
// our path (EXAMINE, FETCH, parse, summaries) against the same FETCH with
// the same items written and read on a bare socket. The messages vary: senders, accented subjects,
// sizes, some with attachments.
#include <unistd.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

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

// The floor: the same EXAMINE and FETCH written on a bare socket and its answer read up
// to the tagged completion, with no parsing at all. (libcurl's IMAP stops
// with a receive error part-way through this FETCH answer, so it cannot
// serve as the baseline.)
void BM_BareFetch(benchmark::State& state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(server().imap_port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return state.SkipWithError("connect");
    std::string buf;
    auto until = [&](const std::string& end) {
        char chunk[65536];
        while (buf.find(end) == std::string::npos) {
            auto n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    };
    auto send = [&](const std::string& line) {
        return ::send(fd, line.data(), line.size(), 0) == ssize_t(line.size());
    };
    std::string login = "L LOGIN " + kelo::net::imap::quote(kelo::test::DovecotServer::kUser) + " " +
                        kelo::net::imap::quote(kelo::test::DovecotServer::kPassword) + "\r\n";
    if (!until("\r\n") || !send(login) || !until("L OK") || !send("E EXAMINE INBOX\r\n") || !until("E OK"))
        return state.SkipWithError("login");
    const std::string request = "F FETCH " + std::to_string(kMessages - kPage + 1) + ":" + std::to_string(kMessages) +
                                " " + std::string(kelo::mail::kSummaryItems) + "\r\n";
    for (auto _ : state) {
        buf.clear();
        if (!send("E EXAMINE INBOX\r\n") || !until("\r\nE OK")) return state.SkipWithError("examine");
        buf.clear();
        if (!send(request) || !until("\r\nF OK")) return state.SkipWithError("fetch");
        benchmark::DoNotOptimize(buf.data());
    }
    ::close(fd);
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
