// The loopback server that every fake builds on, spoken to byte by byte.
#include "fakes/http_server.h"

#include <unistd.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace kelo::test {
namespace {

// A raw client connection to the server.
class RawClient {
public:
    // Connects at once and records the outcome instead of failing, so that the test can assert on
    // connected().
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Without a receive limit, a server that never answers would hang read_until for good.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(std::string_view s) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test process.
        ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // Reads until `marker` has arrived (or the connection ends).
    std::string read_until(std::string_view marker) {
        // buf_ may already hold bytes that came in behind an earlier marker, so it is searched
        // before reading more.
        while (buf_.find(marker) == std::string::npos) {
            char tmp[4096];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            // Covers the closed connection, an error and the 5 second limit alike.
            if (n <= 0) break;
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
        std::size_t at = buf_.find(marker);
        // The cut falls just after the marker, and the rest stays for the next call; without a
        // marker everything is handed out.
        std::size_t cut = at == std::string::npos ? buf_.size() : at + marker.size();
        std::string out = buf_.substr(0, cut);
        buf_.erase(0, cut);
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string buf_;
};

TEST(FakeHttpServer, ChunkedBodiesAndKeepAlive) {
    FakeHttpServer server([](const FakeRequest& req, FakeResponder& res) {
        if (req.path == "/stream") {
            res.begin_stream(200, {{"Content-Type", "text/plain"}});
            res.write("ab");
            res.write("");  // an empty piece must not end the stream
            res.write("cde");
            res.end_stream();
        } else {
            res.send(200, "got " + req.body + " q=" + req.query);
        }
    });
    RawClient c(server.port());
    ASSERT_TRUE(c.connected());
    // The chunks of 3 and 2 bytes join to "abcde"; the chunk extension and the trailer must not
    // leak into the body.
    c.send(
        "POST /echo?x=1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
        "chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n");
    EXPECT_EQ(c.read_until("got abcde q=x=1"), "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\ngot abcde q=x=1");
    c.send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(c.read_until("0\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: "
              "chunked\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n");
    c.send("HEAD /echo HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // The length is that of "got  q=", 7 bytes with body and query empty, while HEAD gets no body.
    EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n");

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body, "abcde");
    EXPECT_EQ(reqs[0].target, "/echo?x=1");
    EXPECT_EQ(reqs[0].path, "/echo");
    EXPECT_EQ(reqs[0].header("TRANSFER-ENCODING"), "chunked");
    // The same connection number on the first and last request shows that keep-alive held across a
    // chunked body, a stream and a HEAD.
    EXPECT_EQ(reqs[0].connection, reqs[2].connection);
}

TEST(FakeHttpServer, ExpectContinueAndMissingResponse) {
    // This handler never answers, so the server itself has to supply the 500.
    FakeHttpServer server([](const FakeRequest&, FakeResponder&) {});
    RawClient c(server.port());
    c.send("PUT /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    // The body is held back until the interim answer arrives, as a client that sent Expect would
    // do.
    EXPECT_EQ(c.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("ok");
    EXPECT_TRUE(c.read_until("\r\n\r\n").starts_with("HTTP/1.1 500 "));
    EXPECT_EQ(server.requests().at(0).body, "ok");
}

}  // namespace
}  // namespace kelo::test
