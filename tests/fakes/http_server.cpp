/*
 * Serves HTTP/1.1 on a port picked by the kernel, with one thread accepting connections and one
 * more for each connection. There `serve` loops: `Reader` parses a request, the request is
 * recorded, the test's handler answers through a `Responder`, and the connection goes on or ends
 * according to a `keep_alive` flag that both of them set. `Impl::mu` guards the recorded requests
 * and the connection list. Sockets are shut down by their own threads but closed only after those
 * threads are joined.
 */
#include "fakes/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <csignal>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/tls_ca.h"
#include "text/ascii.h"

namespace kelo::test {
namespace {

using text::iequals_ascii;
using text::trim_ascii;

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// A connection's bytes, plain or TLS.
class Io {
public:
    // Takes over the SSL object but not the descriptor, which belongs to the connection entry and
    // is closed there.
    Io(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Io() {
        if (ssl_) SSL_free(ssl_);
    }
    // Bytes read into `buf`; 0 at the end or on an error.
    std::size_t read(char* buf, std::size_t n) {
        if (ssl_) {
            int r = SSL_read(ssl_, buf, static_cast<int>(n));
            return r > 0 ? static_cast<std::size_t>(r) : 0;
        }
        for (;;) {
            ssize_t r = ::recv(fd_, buf, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 ? static_cast<std::size_t>(r) : 0;
        }
    }
    bool write(std::string_view data) {
        while (!data.empty()) {
            ssize_t w;
            if (ssl_) {
                int r = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
                w = r > 0 ? r : -1;
            } else {
                // Without this flag, writing to a connection the client has closed would raise
                // SIGPIPE. `SSL_write` has no such flag, which is why the server's constructor
                // also ignores the signal.
                w = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
            }
            if (w <= 0) return false;
            // `send` may take only part of the data, so the rest goes round again.
            data.remove_prefix(static_cast<std::size_t>(w));
        }
        return true;
    }
    int fd() const { return fd_; }

private:
    int fd_;
    SSL* ssl_;
};

// Reads a request off a connection, keeping bytes that belong to the next one.
class Reader {
public:
    explicit Reader(Io& io) : io_(io) {}

    // False when the connection ended before a whole request came.
    bool next(FakeRequest& req, bool& keep_alive) {
        std::size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
            // The head may grow to about 1 MiB before the connection is given up; the limit does
            // not apply to bodies.
            if (buf_.size() > (1 << 20) || !fill()) return false;
        }
        std::string head = buf_.substr(0, end);
        buf_.erase(0, end + 4);

        std::size_t line_end = head.find("\r\n");
        std::string_view line = std::string_view(head).substr(0, line_end);
        // In "GET /a?b=1 HTTP/1.1" the first space is at 3 and the last at 10, so the target is
        // the six characters "/a?b=1", split below into path "/a" and query "b=1". A line with a
        // single space has both at the same place and is refused.
        std::size_t a = line.find(' '), b = line.rfind(' ');
        if (a == std::string_view::npos || b == a) return false;
        req = FakeRequest{};
        req.method = std::string(line.substr(0, a));
        req.target = std::string(line.substr(a + 1, b - a - 1));
        std::string_view version = line.substr(b + 1);
        std::size_t q = req.target.find('?');
        req.path = req.target.substr(0, q);
        req.query = q == std::string::npos ? "" : req.target.substr(q + 1);

        std::string_view rest = line_end == std::string::npos ? "" : std::string_view(head).substr(line_end + 2);
        while (!rest.empty()) {
            std::size_t e = rest.find("\r\n");
            std::string_view h = rest.substr(0, e);
            rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
            std::size_t colon = h.find(':');
            // A line without a colon is passed over and does not fail the request.
            if (colon == std::string_view::npos) continue;
            req.headers.emplace_back(std::string(trim_ascii(h.substr(0, colon))),
                                     std::string(trim_ascii(h.substr(colon + 1))));
        }
        // Only HTTP/1.1 connections are reused; an older version closes after one answer, even if
        // the client asks to keep it open.
        keep_alive = version == "HTTP/1.1" && !iequals_ascii(req.header("connection"), "close");

        // A client that sent this header may hold its body back until it sees the interim answer,
        // so it has to go out before the body is read.
        if (iequals_ascii(req.header("expect"), "100-continue")) io_.write("HTTP/1.1 100 Continue\r\n\r\n");
        // Chunked coding wins over a Content-Length. With neither header the body is empty, and
        // what follows is taken as the next request.
        if (iequals_ascii(req.header("transfer-encoding"), "chunked")) return read_chunked(req.body);
        if (req.has_header("content-length")) {
            // `stoul` throws when the value is not a number; `serve` catches that and ends the
            // connection without recording the request.
            std::size_t len = std::stoul(req.header("content-length"));
            while (buf_.size() < len)
                if (!fill()) return false;
            req.body = buf_.substr(0, len);
            buf_.erase(0, len);
        }
        return true;
    }

private:
    bool fill() {
        char tmp[16384];
        std::size_t n = io_.read(tmp, sizeof tmp);
        if (n == 0) return false;
        buf_.append(tmp, n);
        return true;
    }

    bool read_line(std::string& line) {
        std::size_t e;
        while ((e = buf_.find("\r\n")) == std::string::npos)
            if (!fill()) return false;
        line = buf_.substr(0, e);
        buf_.erase(0, e + 2);
        return true;
    }

    bool read_chunked(std::string& body) {
        for (;;) {
            std::string line;
            if (!read_line(line)) return false;
            // Sizes are hexadecimal and parsing stops at the first other character, so "1a;x=y"
            // means 26 bytes and the extension is ignored.
            std::size_t size = std::stoul(line, nullptr, 16);
            if (size == 0) {
                // Trailers up to the blank line.
                do {
                    if (!read_line(line)) return false;
                } while (!line.empty());
                return true;
            }
            // The two extra bytes are the line break after each chunk's data; they are dropped
            // with the chunk but kept out of the body.
            while (buf_.size() < size + 2)
                if (!fill()) return false;
            body.append(buf_, 0, size);
            buf_.erase(0, size + 2);
        }
    }

    Io& io_;
    std::string buf_;
};

// Moves from Fresh to Done, by way of Streaming for a streamed answer. Calls that do not fit the
// state do nothing, so a second `send` cannot put stray bytes on the connection. `keep_alive_`
// refers to the variable in `serve`, and clearing it here ends that loop.
class Responder final : public FakeResponder {
public:
    Responder(Io& io, bool head_only, bool& keep_alive) : io_(io), head_only_(head_only), keep_alive_(keep_alive) {}

    void send(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) override {
        if (state_ != State::Fresh) return;
        bool has_length = false;
        for (auto& [k, v] : headers) has_length = has_length || iequals_ascii(k, "content-length");
        // A length given by the handler goes out as it is, even when it differs from the body's
        // size.
        if (!has_length) headers.emplace_back("Content-Length", std::to_string(body.size()));
        std::string out = head(status, headers);
        // For HEAD the length above still counts the body that is left out here.
        if (!head_only_) out += body;
        ok_ = io_.write(out);
        state_ = State::Done;
    }

    void begin_stream(int status, std::vector<std::pair<std::string, std::string>> headers) override {
        if (state_ != State::Fresh) return;
        bool has_length = false, close = false;
        for (auto& [k, v] : headers) {
            has_length = has_length || iequals_ascii(k, "content-length");
            close = close || (iequals_ascii(k, "connection") && iequals_ascii(v, "close"));
        }
        // The client needs some way to find the end of the body: a length, the close of the
        // connection or, failing both, chunks.
        chunked_ = !has_length && !close;
        if (chunked_) headers.emplace_back("Transfer-Encoding", "chunked");
        if (close) keep_alive_ = false;
        ok_ = io_.write(head(status, headers));
        state_ = State::Streaming;
    }

    bool write(std::string_view piece) override {
        if (state_ != State::Streaming || !ok_) return false;
        // An empty chunk would be written as "0\r\n\r\n", the very bytes that end a chunked body.
        if (piece.empty()) return true;
        if (chunked_) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            std::string out = size;
            out.append(piece).append("\r\n");
            ok_ = io_.write(out);
        } else {
            ok_ = io_.write(piece);
        }
        return ok_;
    }

    void end_stream() override {
        if (state_ != State::Streaming) return;
        if (chunked_ && ok_) ok_ = io_.write("0\r\n\r\n");
        // The pieces written are not counted against a declared length, so the connection is not
        // reused after a stream without chunks.
        if (!chunked_) keep_alive_ = false;
        state_ = State::Done;
    }

    void send_raw(std::string_view bytes) override {
        if (state_ != State::Fresh) return;
        ok_ = io_.write(bytes);
        // Raw bytes may leave the client anywhere within an answer, so nothing more can follow on
        // this connection.
        keep_alive_ = false;
        state_ = State::Done;
    }

    // Works in any state, even in the middle of a stream. The socket is shut down but not closed,
    // as the connection entry still holds the descriptor, and the Done state keeps `finish` from
    // writing a 500.
    void abort() override {
        ::shutdown(io_.fd(), SHUT_RDWR);
        keep_alive_ = false;
        state_ = State::Done;
    }

    bool wait_for_disconnect(std::chrono::milliseconds limit) override {
        // Ordinary input is not asked for, so bytes the client sends do not end the wait. Running
        // out of time gives false.
        pollfd p{io_.fd(), POLLRDHUP, 0};
        int r = ::poll(&p, 1, static_cast<int>(limit.count()));
        return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    // Called after the handler returned.
    void finish() {
        // Also covers a handler that threw before answering. One that threw in the middle of a
        // stream has the stream ended normally below.
        if (state_ == State::Fresh) send(500, "the test handler sent no response", {});
        if (state_ == State::Streaming) end_stream();
        if (!ok_) keep_alive_ = false;
    }

private:
    enum class State { Fresh, Streaming, Done };

    std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        bool has_connection = false;
        for (auto& [k, v] : headers) {
            out += k + ": " + v + "\r\n";
            has_connection = has_connection || iequals_ascii(k, "connection");
        }
        if (!keep_alive_ && !has_connection) out += "Connection: close\r\n";
        out += "\r\n";
        return out;
    }

    Io& io_;
    bool head_only_;
    bool& keep_alive_;
    State state_ = State::Fresh;
    bool chunked_ = false;
    bool ok_ = true;
};

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
    // Names match in any letter case and the first match wins. An absent header and an empty one
    // both give "", which `has_header` tells apart.
    for (auto& [k, v] : headers)
        if (iequals_ascii(k, name)) return v;
    return "";
}

bool FakeRequest::has_header(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (iequals_ascii(k, name)) return true;
    return false;
}

struct FakeHttpServer::Impl {
    struct Conn {
        int fd = -1;
        std::thread thread;
        // Set as the thread's last act, so `reap` can join it without a real wait.
        std::atomic<bool> done{false};
    };

    FakeHandler handler;
    FakeServerOptions opts;
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    SSL_CTX* tls = nullptr;
    std::thread acceptor;

    mutable std::mutex mu;
    std::vector<FakeRequest> requests;
    // A list, because each thread keeps a reference to its own entry, which must not move when
    // others are added or erased.
    std::list<Conn> conns;
    std::atomic<int> next_conn{1};

    void accept_loop() {
        for (;;) {
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // The one-second limit lets ended connections be reaped even when no new ones arrive.
            if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
            // The destructor writes to this pipe; that is the signal to stop accepting.
            if (p[1].revents) return;
            reap();
            if (!(p[0].revents & POLLIN)) continue;
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lk(mu);
            Conn& c = conns.emplace_back();
            c.fd = fd;
            c.thread = std::thread([this, &c] {
                serve(c.fd);
                c.done = true;
            });
        }
    }

    // Joins connections that have ended.
    void reap() {
        std::lock_guard lk(mu);
        for (auto it = conns.begin(); it != conns.end();) {
            if (it->done) {
                // Joining under the lock cannot deadlock: a thread marked done has already
                // recorded its last request and will not take `mu` again.
                it->thread.join();
                ::close(it->fd);
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls);
            SSL_set_fd(ssl, fd);
            // A failed handshake, for example with a client that does not trust the test CA,
            // leaves no recorded request.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
        }
        Io io(fd, ssl);
        Reader reader(io);
        // Requests that share this number came over the same connection, which lets a test see
        // whether a client reused it.
        const int serial = next_conn++;
        for (;;) {
            FakeRequest req;
            bool keep_alive = true;
            try {
                if (!reader.next(req, keep_alive)) break;
            } catch (...) {
                break;  // malformed request
            }
            req.connection = serial;
            {
                std::lock_guard lk(mu);
                // Recorded before the handler runs, so a test can see the request while its answer
                // is still being held back.
                requests.push_back(req);
            }
            Responder r(io, req.method == "HEAD", keep_alive);
            try {
                handler(req, r);
            } catch (...) {}
            r.finish();
            if (!keep_alive) break;
        }
        // Tells a TLS client that the data ended on purpose. The socket shutdown after it lets the
        // peer see the end at once, since the descriptor stays open until the thread is joined.
        if (ssl) SSL_shutdown(ssl);
        ::shutdown(fd, SHUT_RDWR);
    }
};

FakeHttpServer::FakeHttpServer(FakeHandler handler, FakeServerOptions opts) : impl_(std::make_unique<Impl>()) {
    std::signal(SIGPIPE, SIG_IGN);
    impl_->handler = std::move(handler);
    impl_->opts = opts;
    if (opts.tls) impl_->tls = make_server_tls_context(shared_test_ca());

    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel choose, and `getsockname` below reads the choice back.
    addr.sin_port = 0;
    if (::inet_pton(AF_INET, opts.bind.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("fake server: bad bind address");
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 64) != 0)
        throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe");
    // Started last, since the loop uses the listening socket, the pipe and the handler. The socket
    // already listens, so a client may connect as soon as the constructor returns.
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
    // The order matters: once the acceptor is joined no connection can be added, and shutting the
    // sockets down then wakes threads blocked in a read. A handler that waits on something else
    // must return by itself, or the join below does not end.
    [[maybe_unused]] auto n = ::write(impl_->wake[1], "x", 1);
    impl_->acceptor.join();
    {
        std::lock_guard lk(impl_->mu);
        for (auto& c : impl_->conns) ::shutdown(c.fd, SHUT_RDWR);
    }
    // Connection threads take the lock to record requests; join without it.
    for (auto& c : impl_->conns) {
        c.thread.join();
        ::close(c.fd);
    }
    ::close(impl_->listen_fd);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
    if (impl_->tls) SSL_CTX_free(impl_->tls);
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const {
    return std::string(impl_->opts.tls ? "https://" : "http://") + impl_->opts.bind + ":" + std::to_string(impl_->port);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->requests;
}

std::string FakeHttpServer::ca_file() const { return impl_->opts.tls ? shared_test_ca().ca_file : std::string(); }

}  // namespace kelo::test
