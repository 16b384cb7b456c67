/*
 * Decides from the raw bytes of a socket address whether it is publicly reachable, and converts
 * addresses to and from text. IPv4 addresses are looked up in a table of refused ranges, while
 * IPv6 ones are tested by prefix. An IPv6 address that carries an IPv4 one in the mapped or NAT64
 * form is judged by that inner address, so both spellings get the same answer. The functions share
 * no state.
 */
#include "net/address_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace kelo::net {

namespace {

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    // `net` must have its host bits clear, otherwise no address could ever match.
    return (a & mask) == net;
}

bool public_v4(std::uint32_t a) {
    struct Range {
        std::uint32_t net;
        int bits;
    };
    static constexpr Range kRefused[] = {
        {0x00000000, 8},   // "this network", unspecified
        {0x0A000000, 8},   // private
        {0x64400000, 10},  // shared address space (carrier-grade NAT)
        {0x7F000000, 8},   // loopback
        {0xA9FE0000, 16},  // link-local
        {0xAC100000, 12},  // private
        {0xC0000000, 24},  // protocol assignments
        {0xC0000200, 24},  // documentation
        {0xC0A80000, 16},  // private
        {0xC6120000, 15},  // benchmarking
        {0xC6336400, 24},  // documentation
        {0xCB007100, 24},  // documentation
        {0xE0000000, 4},   // multicast
        {0xF0000000, 4},   // reserved, broadcast
    };
    for (const auto& r : kRefused)
        if (in_v4(a, r.net, r.bits)) return false;
    return true;
}

}  // namespace

bool is_public_address(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        // The range table is in host byte order, the socket address in network order.
        return public_v4(ntohl(v4.sin_addr.s_addr));
    }
    // A family other than IPv4 and IPv6 is refused, since its bytes cannot be judged here.
    if (address.sa_family != AF_INET6) return false;
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const unsigned char* b = v6.sin6_addr.s6_addr;
    auto embedded_v4 = [b] {
        return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
    };
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr unsigned char kNat64[12] = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNat64, 12) == 0) return public_v4(embedded_v4());
    static constexpr unsigned char kZero[12] = {};
    if (std::memcmp(b, kZero, 12) == 0) return false;         // unspecified, loopback, IPv4-compatible
    if (b[0] == 0xFF) return false;                           // multicast
    // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
    if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // site-local (deprecated)
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
    return true;
}

std::string address_text(const sockaddr& address) {
    // Stays an empty string for a family that neither branch handles.
    char buf[INET6_ADDRSTRLEN] = {0};
    if (address.sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, buf, sizeof buf);
    else if (address.sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, buf, sizeof buf);
    return buf;
}

std::optional<sockaddr_storage> parse_address(std::string_view text) {
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    const std::string s(text);
    sockaddr_storage out{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, s.c_str(), &v4->sin_addr) == 1) {
        // The family is set only after a successful parse; the port stays zero from the
        // initialisation.
        v4->sin_family = AF_INET;
        return out;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, s.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return out;
    }
    return std::nullopt;
}

}  // namespace kelo::net
