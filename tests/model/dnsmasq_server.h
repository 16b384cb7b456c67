#pragma once
// dnsmasq started on a free loopback port, answering only for names under
// ".test": the MX records it is given, "no such name" for anything else.
// Stopped when the object goes away.
#include "platform/dns_resolver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelo::test {

// A UDP socket bound to a free loopback port; it reads and answers nothing.
struct SilentUdp {
    int fd = -1;
    std::uint16_t port = 0;
    SilentUdp() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
            port = ntohs(sa.sin_port);
        }
    }
    ~SilentUdp() {
        if (fd >= 0) ::close(fd);
    }
    SilentUdp(const SilentUdp&) = delete;
    SilentUdp& operator=(const SilentUdp&) = delete;
};

class DnsmasqServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/dnsmasq";

    struct Mx {
        std::string domain;
        std::string host;
        int preference;
    };

    static bool installed() { return ::access(kBinary, X_OK) == 0; }

    // `probe` is a name among `records`, asked until the server answers.
    // dnsmasq listens on TCP as well as UDP: a free UDP port may be taken on
    // the TCP side by another test, and then dnsmasq ends at once; it is
    // started again on another port.
    DnsmasqServer(const std::vector<Mx>& records, const std::string& probe) {
        if (!installed()) return;
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) start(records, probe);
    }
    ~DnsmasqServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DnsmasqServer(const DnsmasqServer&) = delete;
    DnsmasqServer& operator=(const DnsmasqServer&) = delete;

    bool ready() const { return ready_; }
    platform::DnsResolver resolver() const { return *platform::DnsResolver::with_name_server({"127.0.0.1", port_}); }

private:
    pid_t pid_ = -1;
    void start(const std::vector<Mx>& records, const std::string& probe) {
        {
            SilentUdp free_port;  // released again for dnsmasq
            port_ = free_port.port;
        }
        std::vector<std::string> args = {kBinary,
                                         "--keep-in-foreground",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--no-poll",
                                         "--conf-file=/dev/null",
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--port=" + std::to_string(port_),
                                         "--pid-file=",
                                         "--local=/test/"};
        for (const auto& r : records) {
            args.push_back("--mx-host=" + r.domain + "," + r.host + "," + std::to_string(r.preference));
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid_, kBinary, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        auto resolver = platform::DnsResolver::with_name_server({"127.0.0.1", port_});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (resolver && std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // ended at start: port taken
                pid_ = -1;
                return;
            }
            auto r = resolver->lookup_mx(probe, std::chrono::seconds(1));
            if (r && !r->empty()) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {  // never answered: stopped before the next attempt
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    std::uint16_t port_ = 0;
    bool ready_ = false;
};

// A Google-hosted, a Microsoft-hosted and an otherwise-hosted domain.
inline std::vector<DnsmasqServer::Mx> hosted_domains() {
    return {{"google-hosted.test", "aspmx.l.google.com", 10},
            {"google-hosted.test", "alt1.aspmx.l.google.com", 20},
            {"microsoft-hosted.test", "microsoft-hosted-test.mail.protection.outlook.com", 0},
            {"other-hosted.test", "mx.other-hosted.test", 5}};
}

}  // namespace kelo::test
