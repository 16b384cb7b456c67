#pragma once
// The one stream interface that protocol clients read and write through, be
// it a plain TCP connection or a TLS session over one. Every read and write
// takes a deadline, and a stream built with a CancelToken ends a blocked wait
// at once when the token fires.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kelo::net {

using Deadline = std::chrono::steady_clock::time_point;

// A failure of name resolution, connecting, TLS or I/O. The kind is taken from
// the error codes (getaddrinfo's EAI_*, errno, OpenSSL), never from texts.
struct IoError {
    enum class Kind {
        NameNotFound,  // the name resolves to no address
        Refused,       // connection refused
        TimedOut,      // the deadline passed (or the system timed out)
        Cancelled,     // the cancel token fired
        Closed,        // the peer closed the stream
        Tls,           // TLS set-up, handshake or certificate failure
        Other          // every other failure
    };
    Kind kind = Kind::Other;
    int code = 0;         // errno, EAI_* or the OpenSSL verify result, when there is one
    std::string message;  // a description for the user; never data that was sent
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads between 1 and `n` bytes; 0 means the peer ended the stream.
    virtual std::expected<std::size_t, IoError> read_some(char* buf, std::size_t n, Deadline deadline) = 0;
    // Writes all of `data`.
    virtual std::expected<void, IoError> write_all(std::string_view data, Deadline deadline) = 0;
    // Upgrades a plain stream to TLS for `host` (verified against the system
    // trust store, host name checked); the stream is spent afterwards. A TLS
    // stream refuses.
    virtual std::expected<std::unique_ptr<ByteStream>, IoError> start_tls(std::string_view host, Deadline deadline) = 0;
    virtual bool is_tls() const noexcept = 0;
};

}  // namespace kelo::net
