#pragma once
// Which network addresses a request may connect to. A request for content
// named by outside input (an image address in a received mail) must not reach
// this machine or the local network: the public policy refuses loopback,
// private (RFC 1918), shared (100.64.0.0/10), link-local, unique-local,
// multicast, reserved, broadcast and unspecified addresses, also when written
// as IPv4-mapped or NAT64 IPv6 addresses.
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::net {

// Decides one address before a connection is opened to it.
using AddressPolicy = std::function<bool(const sockaddr& address)>;

bool is_public_address(const sockaddr& address);

// The address in its usual text form ("10.0.0.1", "::1").
std::string address_text(const sockaddr& address);

// `text` (an IPv4 or IPv6 literal) as a socket address; none when it is not one.
std::optional<sockaddr_storage> parse_address(std::string_view text);

}  // namespace kelo::net
