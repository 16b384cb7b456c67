#pragma once
// A TCP connection for the protocol clients: the name is resolved by the
// system (an address literal used as it is), each address tried in the order
// returned until one connects, all within one deadline and cancellable.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "net/byte_stream.h"

namespace kelo::net {

class TcpStream final : public ByteStream {
public:
    // Connects to (`host`, `port`). No address at all is NameNotFound; when
    // every address fails, the last attempt's error is returned.
    static std::expected<std::unique_ptr<TcpStream>, IoError> connect(std::string_view host, std::uint16_t port,
                                                                      Deadline deadline, CancelPtr cancel = nullptr);
    // Only to addresses that are loopback ones (127.0.0.0/8, ::1); a name
    // that resolves to anything else is refused before connecting.
    static std::expected<std::unique_ptr<TcpStream>, IoError> connect_loopback(std::string_view host,
                                                                               std::uint16_t port, Deadline deadline,
                                                                               CancelPtr cancel = nullptr);
    // Takes over an open socket (tests; accepted connections).
    TcpStream(int fd, CancelPtr cancel);
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    std::expected<std::size_t, IoError> read_some(char* buf, std::size_t n, Deadline deadline) override;
    std::expected<void, IoError> write_all(std::string_view data, Deadline deadline) override;
    std::expected<std::unique_ptr<ByteStream>, IoError> start_tls(std::string_view host, Deadline deadline) override;
    bool is_tls() const noexcept override { return false; }

private:
    int fd_ = -1;
    CancelPtr cancel_;
};

// Waits until `fd` is ready for `events` (POLLIN/POLLOUT), the deadline
// passes (TimedOut) or `cancel` fires (Cancelled).
std::expected<void, IoError> wait_fd(int fd, short events, Deadline deadline, const CancelToken* cancel);

// The IoError of an errno value.
IoError errno_error(int err);

}  // namespace kelo::net
