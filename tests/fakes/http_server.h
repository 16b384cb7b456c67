#pragma once
// A loopback HTTP/1.1 server for tests: the fakes of outside services (the
// Kelo back end, model vendors, OAuth providers, ...) are built on it. It
// listens on 127.0.0.1 on a free port, serves each connection on its own
// thread, and hands every request to a handler that answers it. Optional TLS
// with a throw-away CA made at test time (tls_ca.h).
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

struct FakeRequest {
    std::string method;
    std::string target;  // path and query as sent ("/x?a=1")
    std::string path;    // without the query
    std::string query;   // without the "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                                 // de-chunked
    int connection = 0;                               // serial number (from 1) of the connection it came on
    std::string header(std::string_view name) const;  // "" when absent; case-insensitive
    bool has_header(std::string_view name) const;
};

// Lets a handler write a response, whole or streamed in pieces.
class FakeResponder {
public:
    virtual ~FakeResponder() = default;
    // A whole response with Content-Length.
    virtual void send(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) = 0;
    // Starts a chunked (or close-delimited) response; then write() pieces.
    virtual void begin_stream(int status, std::vector<std::pair<std::string, std::string>> headers = {}) = 0;
    // Writes one piece at once (flushes); false when the client went away.
    virtual bool write(std::string_view piece) = 0;
    // Ends the stream properly (last chunk).
    virtual void end_stream() = 0;
    // Drops the connection without ending the response.
    virtual void abort() = 0;
    // Writes `bytes` as they are in place of a response (a head no proper
    // server sends, say); the connection closes afterwards.
    virtual void send_raw(std::string_view bytes) { (void)bytes; }
    // Waits until the client closes the connection (or the server stops);
    // true when it did within `limit`. For handlers that stall on purpose.
    virtual bool wait_for_disconnect(std::chrono::milliseconds limit) {
        (void)limit;
        return false;
    }
};

using FakeHandler = std::function<void(const FakeRequest&, FakeResponder&)>;

struct FakeServerOptions {
    bool tls = false;  // serve https with a certificate for 127.0.0.1/localhost
    std::string bind = "127.0.0.1";
};

class FakeHttpServer {
public:
    explicit FakeHttpServer(FakeHandler handler, FakeServerOptions opts = {});
    ~FakeHttpServer();  // stops and joins every connection thread

    int port() const;
    std::string base_url() const;  // "http://127.0.0.1:PORT" (or https)
    // Every request received so far, in order of arrival.
    std::vector<FakeRequest> requests() const;
    // PEM file of the CA that signed the TLS certificate (tls only).
    std::string ca_file() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelo::test
