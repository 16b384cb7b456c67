#pragma once
// TLS on an open TCP socket, on OpenSSL: the server's chain is verified
// against the system trust store (or the bundle the standard SSL_CERT_FILE /
// SSL_CERT_DIR variables name) and its certificate must match the host name
// (or the address, for an address literal). Nothing relaxes verification.
#include <expected>
#include <memory>
#include <string_view>

#include "core/cancel.h"
#include "net/byte_stream.h"

namespace kelo::net {

// Runs the client handshake on `fd` (non-blocking; owned by the result, and
// closed on failure) with the server name `host` exactly as given.
std::expected<std::unique_ptr<ByteStream>, IoError> tls_handshake(int fd, std::string_view host, Deadline deadline,
                                                                  CancelPtr cancel);

}  // namespace kelo::net
