#include "api/backend_url.h"

#include <arpa/inet.h>

#include "net/http_client.h"

namespace kelo::api {

std::string_view without_trailing_slashes(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return base;
}

std::optional<Origin> origin_of(std::string_view url) {
    auto o = net::url_origin(url);
    if (!o) return std::nullopt;
    std::string_view s = *o;
    std::size_t sep = s.find("://");
    std::size_t colon = s.rfind(':');
    if (sep == std::string_view::npos || colon == std::string_view::npos || colon <= sep + 3) return std::nullopt;
    return Origin{std::string(s.substr(0, sep)), std::string(s.substr(sep + 3, colon - sep - 3)),
                  std::string(s.substr(colon + 1))};
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr a{};
    std::string h(host);
    if (::inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool is_secure_url(std::string_view url) {
    auto o = origin_of(url);
    if (!o || o->host.empty()) return false;
    if (o->scheme == "https") return true;
    return o->scheme == "http" && is_loopback_host(o->host);
}

}  // namespace kelo::api
