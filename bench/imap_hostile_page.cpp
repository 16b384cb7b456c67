// A page of 200 summaries from a loopback Dovecot folder that holds three
// messages that break readers of whole answers (multiparts nested 70 deep,
// 10,000 attachments, 40,000 Cc addresses) among ordinary ones,
// against the same page of a folder where ordinary messages stand in their
// places. Both go the whole way: EXAMINE, FETCH, parse, summaries; the
// hostile page also asks once more for the rows that lost their dates.
// The floor beside them: the same FETCH of the same 200 messages sent and
// read to its end over a bare socket, nothing parsed, so what the server
// takes to build and send the answers shows apart from what the client does.
#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "fakes/dovecot_server.h"
#include "fakes/hostile_mail.h"
#include "mail/connections/imap_connect.h"
#include "mail/messages/summaries.h"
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

// An IMAP connection on a bare socket: commands written as they are, the
// answers read up to the tagged completion and counted, never parsed.
class BareImap {
public:
    BareImap() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(g_server->imap_port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && read_until("* OK");
    }
    ~BareImap() {
        if (fd_ >= 0) ::close(fd_);
    }
    BareImap(const BareImap&) = delete;
    BareImap& operator=(const BareImap&) = delete;

    // Sends "T1 `command`" and reads to the answer's "T1 OK"; false on
    // NO, BAD, a closed socket or 60 s without bytes.
    bool run(const std::string& command) {
        const std::string line = "T1 " + command + "\r\n";
        return ok_ && ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()) &&
               read_until("T1 OK");
    }
    std::size_t bytes() const { return bytes_; }

private:
    // Reads until a line starting with `start` has come whole.
    bool read_until(std::string_view start) {
        std::string tail;
        char chunk[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60'000) != 1) return false;
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            bytes_ += static_cast<std::size_t>(n);
            tail.append(chunk, static_cast<std::size_t>(n));
            // Only the last lines matter: the completion ends the answer.
            const auto last = tail.rfind('\n', tail.size() - 2);
            const std::string_view line = std::string_view(tail).substr(last == std::string::npos ? 0 : last + 1);
            if (tail.ends_with("\r\n")) {
                if (line.starts_with(start)) return true;
                if (line.starts_with("T1 NO") || line.starts_with("T1 BAD")) return false;
            }
            if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
        }
    }

    int fd_ = -1;
    bool ok_ = false;
    std::size_t bytes_ = 0;
};

void socket_page_of(benchmark::State& state, const char* folder) {
    BareImap imap;
    if (!imap.run("LOGIN ana \"s3nh\\\"a\\\\ segura\"") || !imap.run(std::string("EXAMINE ") + folder))
        return state.SkipWithError("login");
    const std::string fetch = "FETCH 1:" + std::to_string(kPage) + " " + std::string(kelo::mail::kSummaryItems);
    std::size_t before = imap.bytes();
    for (auto _ : state) {
        before = imap.bytes();
        if (!imap.run(fetch)) return state.SkipWithError("fetch");
    }
    state.counters["answer_bytes"] = static_cast<double>(imap.bytes() - before);
}

void BM_SocketPlainPage(benchmark::State& state) { socket_page_of(state, "Comuns"); }
void BM_SocketHostilePage(benchmark::State& state) { socket_page_of(state, "Hostis"); }

BENCHMARK(BM_SocketPlainPage)->MinTime(3.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SocketHostilePage)->MinTime(3.0)->Unit(benchmark::kMillisecond);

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
    const double socket_hostile = reporter.times["BM_SocketHostilePage"],
                 socket_plain = reporter.times["BM_SocketPlainPage"];
    std::printf(
        "The same FETCH on a bare socket, nothing parsed: %.2f ms with them, %.2f ms without: %.2fx; the client's "
        "own share: %.2f ms with them, %.2f ms without\n",
        socket_hostile, socket_plain, socket_hostile / socket_plain, hostile_ms - socket_hostile,
        plain_ms - socket_plain);
    // The server's time shows in the real time of both; what the client
    // itself spends reading the answers shows in the CPU time.
    auto cpu = [&](const char* name) { return reporter.cpu_times[name]; };
    std::printf(
        "CPU time of this process: the page %.2f ms with them, %.2f ms without; the bare read %.2f ms with them, "
        "%.2f ms without: the page %.2fx the bare read with them, %.2fx without\n",
        cpu("BM_HostilePage"), cpu("BM_PlainPage"), cpu("BM_SocketHostilePage"), cpu("BM_SocketPlainPage"),
        cpu("BM_HostilePage") / cpu("BM_SocketHostilePage"), cpu("BM_PlainPage") / cpu("BM_SocketPlainPage"));
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
