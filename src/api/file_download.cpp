#include "api/file_download.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/rest_client.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/url.h"
#include "platform/atomic_file.h"
#include "text/redact.h"

namespace kelo::api {

const char* const kInsecureFileUrl =
    "Endereço do arquivo recusado: use um endereço https:// (http:// só para um servidor neste computador).";

namespace {

// True when `url` begins with a URL scheme ("ftp:", "HTTPS:", "file:").
bool has_scheme(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return alpha(url[0]) && std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
               return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
           });
}

}  // namespace

Result<FileAddress> resolve_file_url(std::string_view url, const std::string& base_url) {
    std::string_view base = net::without_trailing_slashes(base_url);
    if (url.starts_with("https://") || url.starts_with("http://")) {
        if (url.starts_with("http://") && !net::is_secure_url(url)) return fail(kInsecureFileUrl);
        auto a = net::url_origin(url);
        auto b = net::url_origin(base_url);
        return FileAddress{std::string(url), a && b && *a == *b};
    }
    if (has_scheme(url)) return fail(kInsecureFileUrl);  // only https (and http on this machine)
    if (url.starts_with('/')) return FileAddress{fmt::format("{}{}", base, url), true};
    return FileAddress{fmt::format("{}/{}", base, url), true};
}

Result<std::string> fetch_file(const RestClient& client, std::string_view url, std::chrono::milliseconds limit) {
    auto resolved = resolve_file_url(url, client.base_url());
    if (!resolved) return fail(std::move(resolved.error()));
    net::HttpRequest req;
    req.url = resolved->url;
    req.total_timeout = limit;
    if (auto token = client.token(); token && resolved->backend) req.headers.add("Authorization", "Bearer " + *token);

    const std::string shown = text::url_for_log(req.url);
    logf("[fetch_api_bytes] GET {}", shown);
    net::HttpClient http;
    auto resp = http.send(req);
    if (!resp) {
        const auto& err = resp.error();
        if (err.status == 0) {
            logf("[fetch_api_bytes] FAIL {} \u2192 {}", shown, err.message);
            return fail(fmt::format("Request failed: {}", err.message));
        }
        if (!net::is_success(err.status)) return fail(fmt::format("{} \u2014 ", err.status));
        return fail(fmt::format("Read failed: {}", err.message));
    }
    if (!net::is_success(resp->status)) return fail(fmt::format("{} \u2014 {}", resp->status, resp->text()));
    return std::move(resp->body);
}

Result<std::size_t> download_file(const RestClient& client, std::string_view url, const std::string& path,
                                  std::chrono::milliseconds limit) {
    auto bytes = fetch_file(client, url, limit);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto w = platform::write_file_atomic(path, *bytes, 0644); !w)
        return fail(fmt::format("Write failed: {}", w.error()));
    logf("[download_file_to_path] wrote {} bytes to {}", bytes->size(), path);
    return bytes->size();
}

}  // namespace kelo::api
