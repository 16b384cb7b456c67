#pragma once
// URLs: the origin of an absolute URL (scheme, host and port, the part that
// decides whether two URLs reach the same server and so may share
// credentials), compared as a value; and the target of a relative reference.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::net {

struct Origin {
    std::string scheme;      // lower case
    std::string host;        // lower case; an IPv6 address in brackets
    std::uint16_t port = 0;  // as given, or the scheme's default

    bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL (a user name and password in it are not part
// of it); nothing when the URL cannot be parsed or names no host.
std::optional<Origin> url_origin(std::string_view url);

// `reference` (a Location header: absolute, or relative to `base`) as an
// absolute URL, spaces and bytes outside ASCII percent-encoded; nothing when
// either cannot be parsed.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// `base` without any '/' at its end, so a path beginning with "/" can be
// appended to it.
std::string_view without_trailing_slashes(std::string_view base);

// "localhost", an IPv4 address in 127.0.0.0/8 or [::1].
bool is_loopback_host(std::string_view host);

// True for an absolute https URL, or an http URL whose host is a loopback
// host: the URLs a bearer token or a password may travel to.
bool is_secure_url(std::string_view url);

}  // namespace kelo::net
