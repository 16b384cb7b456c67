// The loopback services of the demo (scripts/demo), built from the window
// tests' fakes: the fake Kelo back end (the standard accounts and companies,
// the demo company's chat tools and events), the fake Anthropic API
// streaming answers with charts, cards and tables, a real Dovecot with a
// demo mailbox, the SMTP sink (TLS with the shared test CA; it takes
// Dovecot's password) and Radicale with the demo calendars (behind the relay
// of demo_caldav.h, which lists them as Google's calendar home does).
//
//   demo_services [--seed]
//
// With --seed it first writes the application's starting state into the
// data folder and the keyring of its environment (demo_seed.h). Once every
// service listens it prints one JSON line:
//   {"backend", "anthropic", "api_key", "imap_port", "imaps_port",
//    "smtp_port", "caldav", "ca_file", "user", "password", "company",
//    "mail_user", "mail_password", "caldav_user", "caldav_password",
//    "folders": [the services' temporary folders]}
// and runs until its standard input ends or SIGINT, SIGTERM or SIGHUP
// comes; then every service stops and its folder is removed.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <nlohmann/json.hpp>

#include "demo_caldav.h"
#include "demo_calendar.h"
#include "demo_chat.h"
#include "demo_mail.h"
#include "demo_seed.h"
#include "fakes/anthropic_fake.h"
#include "fakes/dovecot_server.h"
#include "fakes/kelo_backend.h"
#include "fakes/kelo_backend_events.h"
#include "fakes/kelo_backend_session.h"
#include "fakes/radicale_server.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kModelKey = "sk-ant-demo";

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(stop_pipe[1], &byte, 1);
}

// A stop signal, whichever thread it lands on, wakes the main thread
// through the pipe. The services' processes get the default handling back
// when they start.
void catch_stop_signals() {
    if (::pipe(stop_pipe) != 0) throw std::runtime_error("pipe");
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// Until standard input ends (its data is read and dropped) or a stop signal comes.
void wait_for_stop() {
    char buf[256];
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents) {
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

// Runs `start`, which starts one service (or fills or seeds it), and names
// the service in its failure: "Dovecot (IMAP) did not start: ...".
template <typename Start>
decltype(auto) starting(const char* service, Start&& start) {
    try {
        return start();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(service) + " did not start: " + e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool seed = argc > 1 && std::strcmp(argv[1], "--seed") == 0;
    if (argc > 2 || (argc == 2 && !seed)) {
        std::cerr << "usage: demo_services [--seed]\n";
        return 2;
    }
    try {
        catch_stop_signals();
        const auto now = std::chrono::system_clock::now();
        auto backend = starting("the Kelo back end", [] { return kelo::test::KeloBackendFake(); });
        kelo::test::SessionBackend session(backend);
        session.add_standard_world();
        kelo::test::FakeEventStore events(backend, kelo::test::SessionBackend::kBiaId);
        auto model = starting("the model (Anthropic API)", [] { return kelo::test::AnthropicFake(kModelKey); });
        kelo::demo::DemoChat chat(backend, model);

        auto dovecot = starting("Dovecot (IMAP)", [] { return kelo::test::DovecotServer(); });
        starting("Dovecot (IMAP)", [&] { kelo::demo::fill_mailbox(dovecot, now); });
        auto sink = starting("the SMTP server", [] {
            return kelo::test::SmtpSink(kelo::test::smtp_sink_script(),
                                        {.mode = "tls", .password = kelo::test::DovecotServer::kPassword});
        });
        auto radicale = starting("Radicale (CalDAV)", [] { return kelo::test::RadicaleServer(); });
        starting("Radicale (CalDAV)", [&] { kelo::demo::fill_calendars(radicale, events, now); });
        auto caldav = starting("Radicale (CalDAV)",
                               [&] { return kelo::demo::CalDavHome(radicale, {kelo::demo::kDedicatedCalendarId}); });

        if (seed)
            starting("the application's starting state", [&] {
                kelo::demo::seed_app_data({dovecot.imaps_port(), sink.port(), kModelKey});
            });

        std::cout << Json{{"backend", backend.base_url()},
                          {"anthropic", model.base_url()},
                          {"api_key", kModelKey},
                          {"imap_port", dovecot.imap_port()},
                          {"imaps_port", dovecot.imaps_port()},
                          {"smtp_port", sink.port()},
                          {"caldav", caldav.base_url()},
                          {"ca_file", kelo::test::shared_test_ca().ca_file},
                          {"user", "bia"},
                          {"password", "segredo-bia"},
                          {"company", "acme_db"},
                          {"mail_user", kelo::test::DovecotServer::kUser},
                          {"mail_password", kelo::test::DovecotServer::kPassword},
                          {"caldav_user", kelo::test::RadicaleServer::kUser},
                          {"caldav_password", kelo::test::RadicaleServer::kPassword},
                          {"folders", {dovecot.dir(), sink.dir(), radicale.dir()}}}
                         .dump()
                  << std::endl;  // flushed: the caller waits for the line
        wait_for_stop();
    } catch (const std::exception& e) {
        std::cerr << "demo services: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
