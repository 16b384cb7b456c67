/*
 * Plays a caller's script to each TCP client that connects to a free loopback port. The
 * constructor opens the socket and starts an acceptor thread, which gives every client a
 * Connection on a worker thread of its own. Connection's reads and waits go through fill(), which
 * watches both the client and a stop pipe, and each line read is also logged under the shared
 * mutex. The destructor raises the stop flag, wakes the pollers and joins the threads before it
 * closes the shared descriptors.
 */
#include "fakes/imap_script_server.h"

#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/tls_ca.h"

namespace kelo::test {

struct ImapScriptServer::Impl {
    ImapScript script;
    int listen_fd = -1;
    // The destructor writes one byte here and nobody reads it, so the read end stays readable and
    // wakes every polling thread, however many there are.
    int stop_pipe[2] = {-1, -1};
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    // Guards workers and lines.
    std::mutex m;
    std::vector<std::thread> workers;
    std::vector<std::string> lines;
    void accept_loop();
};

namespace {

class Connection final : public ImapScriptConnection {
public:
    Connection(int fd, ImapScriptServer::Impl& server) : fd_(fd), server_(server) {}
    ~Connection() override {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (fd_ >= 0) ::close(fd_);
    }

    void send(std::string_view bytes) override {
        while (!bytes.empty() && fd_ >= 0) {
            long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                          : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::optional<std::string> read_line(std::chrono::milliseconds limit) override {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Bytes after the CRLF stay in buf_ for the next read: when "A\r\nB\r\n" arrives at
            // once, the second call returns B without touching the socket.
            auto nl = buf_.find("\r\n");
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 2);
                std::lock_guard lock(server_.m);
                server_.lines.push_back(line);
                return line;
            }
            if (!fill(until)) return std::nullopt;
        }
    }

    std::optional<std::string> read_bytes(std::size_t n, std::chrono::milliseconds limit) override {
        auto until = std::chrono::steady_clock::now() + limit;
        while (buf_.size() < n)
            if (!fill(until)) return std::nullopt;
        std::string out = buf_.substr(0, n);
        buf_.erase(0, n);
        return out;
    }

    bool start_tls() override {
        ctx_ = make_server_tls_context(shared_test_ca());
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        return SSL_accept(ssl_) == 1;
    }

    bool wait_for_close(std::chrono::milliseconds limit) override {
        auto until = std::chrono::steady_clock::now() + limit;
        while (fill(until)) buf_.clear();
        // fill() returns false for a close, a stop and a time-out alike, so the flag and the clock
        // tell them apart.
        return !server_.stopping && std::chrono::steady_clock::now() < until;
    }

    void close() override {
        // Only shuts the socket down, which ends further reads; the destructor closes the
        // descriptor, so its number cannot be reused while fd_ still holds it.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

private:
    // Reads more bytes; false on close, stop or time-out.
    bool fill(std::chrono::steady_clock::time_point until) {
        for (;;) {
            if (server_.stopping || fd_ < 0) return false;
            // Bytes OpenSSL has already decrypted no longer show on the socket, so poll() could
            // wait out the limit while they sit ready.
            if (!ssl_ || SSL_pending(ssl_) == 0) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0) return false;
                pollfd fds[2] = {{fd_, POLLIN, 0}, {server_.stop_pipe[0], POLLIN, 0}};
                int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
                if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            }
            char chunk[4096];
            long got = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buf_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    int fd_;
    ImapScriptServer::Impl& server_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buf_;
};

}  // namespace

void ImapScriptServer::Impl::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 || stopping) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept(listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard lock(m);
        workers.emplace_back([this, fd] {
            Connection c(fd, *this);
            script(c);
        });
    }
}

ImapScriptServer::ImapScriptServer(ImapScript script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    if (::pipe(impl_->stop_pipe) != 0) throw std::runtime_error("pipe");
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 16) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("listen");
    impl_->port = ntohs(addr.sin_port);
    // Started last, since the loop uses listen_fd and stop_pipe without a lock.
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

ImapScriptServer::~ImapScriptServer() {
    // The flag goes up before the byte is written, so a thread woken by the pipe finds it set.
    impl_->stopping = true;
    [[maybe_unused]] auto n = ::write(impl_->stop_pipe[1], "x", 1);
    // Once the acceptor has ended no worker can be added, so the swapped list is complete. The
    // workers are joined without the mutex, because one finishing read_line() needs it.
    impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->m);
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.join();
    ::close(impl_->listen_fd);
    ::close(impl_->stop_pipe[0]);
    ::close(impl_->stop_pipe[1]);
}

int ImapScriptServer::port() const { return impl_->port; }

std::vector<std::string> ImapScriptServer::lines() const {
    std::lock_guard lock(impl_->m);
    return impl_->lines;
}

}  // namespace kelo::test
