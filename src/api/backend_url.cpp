#include "api/backend_url.h"

#include <arpa/inet.h>

#include "net/url.h"

namespace kelo::api {

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr a{};
    std::string h(host);
    if (::inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool is_secure_url(std::string_view url) {
    auto o = net::url_origin(url);
    if (!o || o->host.empty()) return false;
    if (o->scheme == "https") return true;
    return o->scheme == "http" && is_loopback_host(o->host);
}

}  // namespace kelo::api
