#pragma once
// A loopback TCP relay that puts a distance between a client and a server:
// every byte is handed on half of `round_trip` after it arrived, in each
// direction, and a new connection reaches the server one whole round trip
// after it was accepted (the TCP handshake). A request and its answer thus
// take `round_trip` longer, a new connection one more, however large the
// bodies. Listens on 127.0.0.1 on a port of its own; stops with the object.
#include <chrono>
#include <memory>

namespace kelo::test {

class LatencyProxy {
public:
    LatencyProxy(int target_port, std::chrono::milliseconds round_trip);  // throws std::runtime_error
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy&) = delete;
    LatencyProxy& operator=(const LatencyProxy&) = delete;

    int port() const;
    int connections() const;  // accepted so far

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelo::test
