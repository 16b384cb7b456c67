#include "net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "text/ascii.h"

namespace kelo::net {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextDeleter {
    void operator()(char* s) const { curl_free(s); }
};
using Text = std::unique_ptr<char, TextDeleter>;

Text part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK) return nullptr;
    return Text(out);
}

}  // namespace

std::optional<Origin> url_origin(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    std::string s(url);
    if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK) return std::nullopt;
    Text scheme = part(u.get(), CURLUPART_SCHEME);
    Text host = part(u.get(), CURLUPART_HOST);
    Text port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !*host.get() || !port) return std::nullopt;
    std::string_view p(port.get());
    Origin o{text::to_lower_ascii(scheme.get()), text::to_lower_ascii(host.get()), 0};
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), o.port);
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    return o;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::nullopt;
    std::string b(base), r(reference);
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Like a browser: a reference may name any scheme (the caller decides
    // which it follows) and may hold spaces or raw UTF-8.
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    Text out = part(u.get(), CURLUPART_URL);
    if (!out) return std::nullopt;
    return std::string(out.get());
}

std::string_view without_trailing_slashes(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return base;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr a{};
    std::string h(host);
    if (::inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool is_secure_url(std::string_view url) {
    auto o = url_origin(url);
    if (!o || o->host.empty()) return false;
    if (o->scheme == "https") return true;
    return o->scheme == "http" && is_loopback_host(o->host);
}

}  // namespace kelo::net
