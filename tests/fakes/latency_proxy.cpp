#include "fakes/latency_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelo::test {
namespace {

using Clock = std::chrono::steady_clock;

// One direction of a relayed connection: what was read, each piece with the
// time it may be written; an empty piece stands for the end.
class Leg {
public:
    Leg(int from, int to, std::chrono::milliseconds delay) : from_(from), to_(to), delay_(delay) {}

    void start() {
        reader_ = std::thread([this] { read_loop(); });
        writer_ = std::thread([this] { write_loop(); });
    }
    void join() {
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
    }

private:
    void push(std::string piece) {
        std::lock_guard lock(mu_);
        queue_.emplace_back(Clock::now() + delay_, std::move(piece));
        cv_.notify_one();
    }
    void read_loop() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(from_, buf, sizeof buf, 0);
            if (n <= 0) break;
            push(std::string(buf, static_cast<std::size_t>(n)));
        }
        push({});
    }
    void write_loop() {
        for (;;) {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !queue_.empty(); });
            auto [due, piece] = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(due);
            if (piece.empty()) {
                ::shutdown(to_, SHUT_WR);
                return;
            }
            std::string_view rest = piece;
            while (!rest.empty()) {
                const ssize_t n = ::send(to_, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) {
                    // The other side is gone: the reader ends with it.
                    ::shutdown(from_, SHUT_RDWR);
                    break;
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    }

    int from_, to_;
    std::chrono::milliseconds delay_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::pair<Clock::time_point, std::string>> queue_;
    std::thread reader_, writer_;
};

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

struct LatencyProxy::Impl {
    struct Relay {
        int client = -1;
        int server = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    int target_port;
    std::chrono::milliseconds round_trip;
    int listen_fd = -1;
    int port = 0;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::mutex mu;
    std::list<Relay> relays;
    std::thread acceptor;

    void relay(Relay& r) {
        // The handshake's round trip, cut short when the proxy stops.
        pollfd p{wake[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(round_trip.count()));
        if (!stopping) r.server = connect_loopback(target_port);
        if (r.server >= 0) {
            Leg up(r.client, r.server, round_trip / 2), down(r.server, r.client, round_trip / 2);
            up.start();
            down.start();
            up.join();
            down.join();
        }
        r.done = true;
    }

    // Joins and forgets the relays that ended.
    void reap(bool all) {
        std::lock_guard lock(mu);
        for (auto it = relays.begin(); it != relays.end();) {
            if (!all && !it->done) {
                ++it;
                continue;
            }
            if (all) {
                ::shutdown(it->client, SHUT_RDWR);
                if (it->server >= 0) ::shutdown(it->server, SHUT_RDWR);
            }
            it->thread.join();
            ::close(it->client);
            if (it->server >= 0) ::close(it->server);
            it = relays.erase(it);
        }
    }

    void accept_loop() {
        while (!stopping) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, 1000) <= 0) continue;
            if (fds[1].revents) break;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++accepted;
            reap(false);
            std::lock_guard lock(mu);
            Relay& r = relays.emplace_back();
            r.client = fd;
            r.thread = std::thread([this, &r] { relay(r); });
        }
    }
};

LatencyProxy::LatencyProxy(int target_port, std::chrono::milliseconds round_trip) : impl_(std::make_unique<Impl>()) {
    impl_->target_port = target_port;
    impl_->round_trip = round_trip;
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 128) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("latency proxy: cannot listen on loopback");
    impl_->port = ntohs(addr.sin_port);
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

LatencyProxy::~LatencyProxy() {
    impl_->stopping = true;
    [[maybe_unused]] auto n = ::write(impl_->wake[1], "x", 1);
    impl_->acceptor.join();
    impl_->reap(true);
    ::close(impl_->listen_fd);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

int LatencyProxy::port() const { return impl_->port; }
int LatencyProxy::connections() const { return impl_->accepted; }

}  // namespace kelo::test
