#include "net/tcp_stream.h"

#include "net/address_policy.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "net/tls_stream.h"

namespace kelo::net {
namespace {

IoError timed_out() { return IoError{IoError::Kind::TimedOut, ETIMEDOUT, "tempo esgotado"}; }
IoError cancelled() { return IoError{IoError::Kind::Cancelled, ECANCELED, "operação cancelada"}; }

struct Address {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

std::vector<Address> to_addresses(const addrinfo* list) {
    std::vector<Address> out;
    for (auto* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
        a.len = ai->ai_addrlen;
        out.push_back(a);
    }
    return out;
}

IoError resolve_error(int rc, int err) {
    switch (rc) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
        case EAI_FAIL:
        case EAI_AGAIN:
        case EAI_ADDRFAMILY: return IoError{IoError::Kind::NameNotFound, rc, "nome não encontrado"};
        case EAI_SYSTEM: return errno_error(err);
        default: return IoError{IoError::Kind::Other, rc, ::gai_strerror(rc)};
    }
}

// getaddrinfo has no time limit of its own: it runs on a thread of its own,
// and a caller whose deadline passes (or who is cancelled) leaves it behind.
std::expected<std::vector<Address>, IoError> resolve(const std::string& host, std::uint16_t port, Deadline deadline,
                                                     const CancelToken* cancel) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
        auto out = to_addresses(list);
        ::freeaddrinfo(list);
        return out;
    }
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        int rc = 0, err = 0;
        std::vector<Address> out;
    };
    auto shared = std::make_shared<Shared>();
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    std::thread([shared, host, service, hints] {
        addrinfo* res = nullptr;
        int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
        int err = errno;
        std::vector<Address> out;
        if (rc == 0) {
            out = to_addresses(res);
            ::freeaddrinfo(res);
        }
        std::lock_guard lock(shared->m);
        shared->rc = rc;
        shared->err = err;
        shared->out = std::move(out);
        shared->done = true;
        shared->cv.notify_all();
    }).detach();
    std::unique_lock lock(shared->m);
    while (!shared->done) {
        if (cancel && cancel->cancelled()) return std::unexpected(cancelled());
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(timed_out());
        shared->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
    if (shared->rc != 0) return std::unexpected(resolve_error(shared->rc, shared->err));
    return std::move(shared->out);
}

std::expected<int, IoError> connect_one(const Address& a, Deadline deadline, const CancelToken* cancel) {
    int fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_error(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) return fd;
    if (errno != EINPROGRESS) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_error(err));
    }
    if (auto w = wait_fd(fd, POLLOUT, deadline, cancel); !w) {
        ::close(fd);
        return std::unexpected(w.error());
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        ::close(fd);
        return std::unexpected(errno_error(err));
    }
    return fd;
}

std::expected<std::unique_ptr<TcpStream>, IoError> connect_addresses(const std::vector<Address>& addrs,
                                                                     Deadline deadline, CancelPtr cancel) {
    if (addrs.empty()) return std::unexpected(IoError{IoError::Kind::NameNotFound, EAI_NONAME, "nome sem endereço"});
    IoError last;
    for (const auto& a : addrs) {
        auto fd = connect_one(a, deadline, cancel.get());
        if (fd) return std::make_unique<TcpStream>(*fd, cancel);
        last = fd.error();
        if (last.kind == IoError::Kind::Cancelled || last.kind == IoError::Kind::TimedOut) break;
    }
    return std::unexpected(last);
}

}  // namespace

IoError errno_error(int err) {
    IoError e{IoError::Kind::Other, err, std::strerror(err)};
    switch (err) {
        case ECONNREFUSED: e.kind = IoError::Kind::Refused; break;
        case ETIMEDOUT: e.kind = IoError::Kind::TimedOut; break;
        case ECANCELED: e.kind = IoError::Kind::Cancelled; break;
        case EPIPE:
        case ECONNRESET: e.kind = IoError::Kind::Closed; break;
        default: break;
    }
    return e;
}

std::expected<void, IoError> wait_fd(int fd, short events, Deadline deadline, const CancelToken* cancel) {
    for (;;) {
        if (cancel && cancel->cancelled()) return std::unexpected(cancelled());
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(timed_out());
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2] = {{fd, events, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        int n = ::poll(fds, cancel ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(errno));
        }
        if (n == 0) continue;
        if (cancel && (fds[1].revents & POLLIN)) return std::unexpected(cancelled());
        if (fds[0].revents) return {};
    }
}

std::expected<std::unique_ptr<TcpStream>, IoError> TcpStream::connect(std::string_view host, std::uint16_t port,
                                                                      Deadline deadline, CancelPtr cancel) {
    auto addrs = resolve(std::string(host), port, deadline, cancel.get());
    if (!addrs) return std::unexpected(addrs.error());
    return connect_addresses(*addrs, deadline, std::move(cancel));
}

std::expected<std::unique_ptr<TcpStream>, IoError> TcpStream::connect_loopback(std::string_view host,
                                                                               std::uint16_t port, Deadline deadline,
                                                                               CancelPtr cancel) {
    auto addrs = resolve(std::string(host), port, deadline, cancel.get());
    if (!addrs) return std::unexpected(addrs.error());
    for (const auto& a : *addrs)
        if (!is_loopback_address(reinterpret_cast<const sockaddr&>(a.addr)))
            return std::unexpected(IoError{IoError::Kind::Other, 0, "o nome não leva a um endereço local"});
    return connect_addresses(*addrs, deadline, std::move(cancel));
}

TcpStream::TcpStream(int fd, CancelPtr cancel) : fd_(fd), cancel_(std::move(cancel)) {
    int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, IoError> TcpStream::read_some(char* buf, std::size_t n, Deadline deadline) {
    if (fd_ < 0) return std::unexpected(IoError{IoError::Kind::Closed, EBADF, "conexão encerrada"});
    for (;;) {
        ssize_t got = ::recv(fd_, buf, n, 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_error(errno));
        if (auto w = wait_fd(fd_, POLLIN, deadline, cancel_.get()); !w) return std::unexpected(w.error());
    }
}

std::expected<void, IoError> TcpStream::write_all(std::string_view data, Deadline deadline) {
    if (fd_ < 0) return std::unexpected(IoError{IoError::Kind::Closed, EBADF, "conexão encerrada"});
    while (!data.empty()) {
        ssize_t put = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (put > 0) {
            data.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_error(errno));
        if (auto w = wait_fd(fd_, POLLOUT, deadline, cancel_.get()); !w) return std::unexpected(w.error());
    }
    return {};
}

std::expected<std::unique_ptr<ByteStream>, IoError> TcpStream::start_tls(std::string_view host, Deadline deadline) {
    if (fd_ < 0) return std::unexpected(IoError{IoError::Kind::Closed, EBADF, "conexão encerrada"});
    int fd = fd_;
    fd_ = -1;
    return tls_handshake(fd, host, deadline, cancel_);
}

}  // namespace kelo::net
