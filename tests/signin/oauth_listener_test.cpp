// The loopback redirect listener against raw local connections: every
// answer of its table, the wait going on after stray requests, an idle
// preconnection that does not hold it up, a flood of idle connections that
// does not either, and its deadline and cancel.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "signin/oauth_listener.h"

using namespace kelo::signin;
using namespace std::chrono_literals;

namespace {

// Drives the loopback listener through real local sockets. serve() binds a port and runs
// run_loopback_server on a second thread, while dial() and talk() play the browser or a stray
// client. Tests read the HTTP answers from the sockets and the final outcome, a code or a
// LoopbackFailure, from the future. Stray requests must leave that future pending; a redirect with
// the right state and a code or an error, the deadline or a cancel settles it. A future from
// std::async waits in its destructor, so each wait needs some way to end.
int dial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// Sends `request` on a new connection and reads the whole answer.
std::string talk(int port, std::string_view request, bool close_write = false) {
    int fd = dial(port);
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // kill the whole test process.
    if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Closing only the write side tells the listener that no more input comes, while its answer
    // can still be read.
    if (close_write) ::shutdown(fd, SHUT_WR);
    // Limits each recv to 5 s. On a timeout recv returns -1, the loop ends, and the caller gets
    // whatever had arrived, possibly nothing.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Joins both arguments with a bar so that a test can see that each arrived, decoded and in the
// right order.
std::string describe(std::string_view e, std::string_view d) { return std::string(e) + "|" + std::string(d); }

struct Served {
    int port;
    std::future<std::expected<std::string, LoopbackFailure>> result;
};

Served serve(std::string state, LoopbackWait wait) {
    // Bound before the thread starts, because talk() dials right after serve() returns and does
    // not retry.
    auto l = LoopbackListener::bind();
    EXPECT_TRUE(l);
    // The port has to be read before the listener is moved into the lambda. The lambda is mutable
    // because it moves the listener on once more.
    int port = l->port();
    return {port, std::async(std::launch::async, [l = std::move(*l), state, wait]() mutable {
                return run_loopback_server(std::move(l), state, describe, wait);
            })};
}

// Turns a duration into an absolute point on the steady clock, with no cancel token;
// connection_limit keeps its default.
LoopbackWait within(std::chrono::milliseconds d) { return {std::chrono::steady_clock::now() + d, nullptr}; }

// Skips the nine characters of "HTTP/1.1 " and stops at the first line end, so "HTTP/1.1 200 OK"
// gives "200 OK". On an empty answer substr throws, which fails the test.
std::string status_of(const std::string& answer) { return answer.substr(9, answer.find("\r\n") - 9); }

}  // namespace

TEST(LoopbackListener, AnswersStrayRequestsAndWaitsOn) {
    // The plus sign in the state makes decoding matter: only st%2B1 in a query gives st+1 back.
    auto s = serve("st+1", within(20s));
    // Each row holds the request, its status and whether the refusal page is shown. The page goes
    // with a GET whose state is missing or wrong; a POST, or a right state with an empty code,
    // gets a 400 without it.
    const std::tuple<std::string, std::string, bool> stray[] = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "404 Not Found", false},
        {"POST /?state=st%2B1&code=c HTTP/1.1\r\n\r\n", "400 Bad Request", false},
        {"GET /?code=c HTTP/1.1\r\n\r\n", "400 Bad Request", true},
        {"GET / HTTP/1.1\r\n\r\n", "400 Bad Request", true},
        {"GET /?state=st+1&code=c HTTP/1.1\r\n\r\n", "400 Bad Request", true},  // "+" decodes to a blank
        {"GET /?state=st%2B1&code= HTTP/1.1\r\n\r\n", "400 Bad Request", false},
    };
    for (const auto& [req, status, refused_page] : stray) {
        SCOPED_TRACE(req);
        auto answer = talk(s.port, req);
        EXPECT_EQ(status_of(answer), status);
        EXPECT_EQ(answer.find("<h2>Pedido recusado</h2><p>Este endereço não corresponde ao login em andamento no "
                              "Kelo Client.</p>") != std::string::npos,
                  refused_page);
    }
    EXPECT_EQ(talk(s.port, "GET /favicon.ico HTTP/1.1\r\n\r\n").find("Content-Length: 0\r\n") != std::string::npos,
              true);
    EXPECT_EQ(status_of(talk(s.port, "", true)), "400 Bad Request");  // closed without a word
    // None of the requests so far, not even the silent close, may have ended the wait.
    EXPECT_EQ(s.result.wait_for(0s), std::future_status::timeout);

    auto done = talk(s.port, "GET /?state=st%2B1&code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_of(done), "200 OK");
    EXPECT_NE(done.find("<h2>Pronto, pode voltar ao Kelo Client.</h2><p>Já pode fechar esta aba.</p>"),
              std::string::npos);
    auto r = s.result.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "abc");
    // The port is closed once the listener returned.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(s.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Uses a plain socket because dial() expects the connection to succeed, and here it must fail.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
}

TEST(LoopbackListener, ProviderErrorEndsTheWaitWithItsText) {
    auto s = serve("st", within(20s));
    // Carries both a code and an error: the error decides. The escaped %C3%A3 must come out as ã.
    auto answer = talk(s.port, "GET /?state=st&code=c&error=access_denied&error_description=n%C3%A3o HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_of(answer), "200 OK");
    EXPECT_NE(answer.find("<h2>Login não concluído</h2><p>access_denied|não</p>"), std::string::npos);
    auto r = s.result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LoopbackFailure::Kind::Refused);
    // The text made by describe() reaches both the page and the returned failure.
    EXPECT_EQ(r.error().text, "access_denied|não");
}

TEST(LoopbackListener, IdleAndSlowConnectionsDoNotHoldItUp) {
    auto wait = within(20s);
    // Longer than the 20 s wait itself, so the two stalled connections cannot be cleared away by
    // their limit; the listener has to serve others beside them.
    wait.connection_limit = 30s;
    auto s = serve("st", wait);
    int idle = dial(s.port);  // a browser's preconnection that never speaks
    int slow = dial(s.port);
    (void)::send(slow, "GET /?sta", 9, MSG_NOSIGNAL);
    // An over-long head without a blank line is still answered from what came.
    std::string huge = "GET /?state=x HTTP/1.1\r\nX: ";
    // Fills the request up to 16385 bytes in total, one more than 16 KiB.
    huge += std::string(16385 - huge.size(), 'a');
    EXPECT_EQ(status_of(talk(s.port, huge)), "400 Bad Request");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(status_of(talk(s.port, "GET /?state=st&code=ok HTTP/1.1\r\n\r\n")), "200 OK");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(s.result.get().value(), "ok");
    ::close(idle);
    ::close(slow);
}

TEST(LoopbackListener, SilentConnectionIsDroppedAtItsLimit) {
    auto wait = within(20s);
    wait.connection_limit = 200ms;
    auto s = serve("st", wait);
    auto answer = talk(s.port, "GET /?state=st");  // never ends its head
    EXPECT_EQ(answer, "");
    // The limit ends just the one connection; the wait goes on, and the next redirect still
    // delivers its code.
    EXPECT_EQ(s.result.wait_for(0s), std::future_status::timeout);
    talk(s.port, "GET /?state=st&code=z HTTP/1.1\r\n\r\n");
    EXPECT_EQ(s.result.get().value(), "z");
}

TEST(LoopbackListener, DeadlineAndCancelEndTheWait) {
    auto timed = serve("st", within(300ms));
    // An open connection that says nothing must not put off the deadline.
    int held = dial(timed.port);
    auto r = timed.result.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LoopbackFailure::Kind::TimedOut);
    ::close(held);

    auto token = kelo::CancelToken::make();
    auto cancelled = serve("st", {std::chrono::steady_clock::now() + 20s, token});
    // Gives the server thread time to enter its wait, so that the cancel has to wake it.
    std::this_thread::sleep_for(50ms);
    token->cancel();
    // Five seconds is far below the 20 s deadline, so a result by then comes from the cancel.
    ASSERT_EQ(cancelled.result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cancelled.result.get().error().kind, LoopbackFailure::Kind::Cancelled);
}

// A local process that holds many connections and opens a new one for each
// that is dropped (as many as it can, the whole time), each sending `head`
// (possibly nothing, possibly an unfinished request head) and then nothing:
// the browser's redirect is still answered, within the deadline of its own
// read.
class StalledConnectionFlood {
public:
    StalledConnectionFlood(int port, std::size_t count, std::string head)
        : port_(port), head_(std::move(head)), conns_(count) {
        // All slots are filled before the thread starts. From then on only run() touches conns_,
        // until the destructor has joined it, so the vector needs no lock.
        for (auto& c : conns_) c = open_one();
        thread_ = std::thread([this] { run(); });
    }
    ~StalledConnectionFlood() {
        // Stop, join, then close: closing first would let run() poll or reopen descriptors that
        // are already given back. The join is short because poll waits at most 20 ms.
        stop_ = true;
        thread_.join();
        for (const auto& c : conns_)
            if (c.fd >= 0) ::close(c.fd);
    }
    std::size_t reopened() const { return reopened_; }

private:
    struct Held {
        int fd = -1;
        // True when nothing is left to send, which holds from the start for an empty head.
        bool sent = false;
    };
    Held open_one() const {
        // Non-blocking, so that opening hundreds of connections against a full backlog cannot
        // stall the flood.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // EINPROGRESS while the backlog is full
        return {fd, head_.empty()};
    }
    void run() {
        std::vector<pollfd> p(conns_.size());
        while (!stop_) {
            // Rebuilt each round because descriptors change. POLLOUT is asked for only until the
            // head is sent; an idle socket is nearly always writable and would make poll return at
            // once, over and over.
            for (std::size_t i = 0; i < conns_.size(); ++i)
                p[i] = {conns_[i].fd, static_cast<short>(POLLIN | (conns_[i].sent ? 0 : POLLOUT)), 0};
            if (::poll(p.data(), p.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < conns_.size(); ++i) {
                Held& c = conns_[i];
                if ((p[i].revents & POLLOUT) && !c.sent)
                    c.sent = ::send(c.fd, head_.data(), head_.size(), MSG_NOSIGNAL) > 0;
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                char buf[64];
                // Bytes from the listener are thrown away and the connection is kept. A result of
                // 0 or an error means it was dropped, and the slot is refilled at once.
                if ((p[i].revents & POLLIN) && ::recv(c.fd, buf, sizeof buf, 0) > 0) continue;
                ::close(c.fd);
                c = open_one();
                ++reopened_;
            }
        }
    }
    int port_;
    std::string head_;
    std::vector<Held> conns_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> reopened_{0};
    std::thread thread_;
};

TEST(LoopbackListener, StalledConnectionsThatAreReopenedDoNotKeepTheRedirectWaiting) {
    // Nothing at all; a request line and then nothing; a line of the head missing.
    for (const std::string head : {"", "GET / HTTP/1.1\r\n", "GET /?state=st HTTP/1.1\r\nHost: 127.0.0.1\r\n"}) {
        SCOPED_TRACE("each stalled connection sent \"" + head + "\"");
        auto s = serve("st", within(60s));
        // Declared after s, so it is torn down first when an assertion leaves the loop early, and
        // the server's end is not awaited under the flood.
        StalledConnectionFlood flood(s.port, 200, head);
        // Every slot is taken and the flood's connections wait behind them.
        std::this_thread::sleep_for(1500ms);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string answer = talk(s.port, "GET /?state=st&code=ok HTTP/1.1\r\n\r\n");  // reads for up to 5 s
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        // Compares the first 15 characters, which also works on an empty answer, where status_of
        // would throw.
        ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK")
            << "no answer within 5 s, " << flood.reopened() << " connections reopened";
        // Checked before get(), which could otherwise block until the 60 s deadline.
        ASSERT_EQ(s.result.wait_for(5s), std::future_status::ready) << "the wait did not end after the redirect";
        EXPECT_EQ(s.result.get().value(), "ok");
        // Shows that the listener did drop stalled connections, so the redirect competed with ones
        // that kept coming back.
        EXPECT_GT(flood.reopened(), 0u);
        std::printf("redirect answered after %lld ms beside 200 stalled connections (%zu reopened)\n",
                    static_cast<long long>(took.count()), flood.reopened());
    }
}
