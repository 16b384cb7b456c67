#include "api/explorer_request.h"

#include <glib.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "api/backend_target.h"
#include "api/rest_client.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/url.h"
#include "text/ascii.h"
#include "text/percent.h"
#include "text/redact.h"
#include "text/unicode_space.h"
#include "text/utf8.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::api::RequestOptions);

namespace kelo::api {

const char* const kPathMustStartWithSlash = "O caminho da requisição deve começar com \"/\".";
const char* const kForeignOrigin = "A requisição foi recusada: o endereço não é o do servidor configurado.";

namespace {

using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------ HTTP details

// The method upper-cased (full Unicode upper-casing), or nothing when the
// result is not an HTTP method token.
std::optional<std::string> http_method(std::string_view method) {
    std::string upper;
    if (std::all_of(method.begin(), method.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        upper.assign(method);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else {
        if (!text::is_valid_utf8(method)) return std::nullopt;
        gchar* u = g_utf8_strup(method.data(), static_cast<gssize>(method.size()));
        upper = u;
        g_free(u);
    }
    if (upper.empty() || !std::all_of(upper.begin(), upper.end(), text::is_http_token_char)) return std::nullopt;
    return upper;
}

// Only visible ASCII and tabs.
bool is_visible_ascii(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// The number of an x-storage-warning header ("85", "85%", " 90 %", "+7").
std::optional<std::uint32_t> storage_warning(const net::Headers& headers) {
    auto v = headers.get("x-storage-warning");
    if (!v || !is_visible_ascii(*v)) return std::nullopt;
    std::string_view s = *v;
    while (s.ends_with('%')) s.remove_suffix(1);
    s = text::trim_unicode_space(s);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

Result<model::ApiExplorerResponse> execute_api_request(const BackendTarget& target, RequestOptions options,
                                                       const RequestLimits& limits) {
    // The path stays under the base URL: a path without its leading "/"
    // ("@host/x", ".evil.com/x") would change the host the token goes to.
    if (!options.path.starts_with('/')) return fail(kPathMustStartWithSlash);
    std::string url = std::string(net::without_trailing_slashes(target.base_url)) + options.path;
    auto base_origin = net::url_origin(target.base_url);
    if (auto origin = net::url_origin(url); origin && origin != base_origin) return fail(kForeignOrigin);

    auto method = http_method(options.method);
    if (!method) return fail("Metodo invalido: invalid HTTP method");

    net::HttpRequest req;
    req.method = *method;
    req.url = text::append_query(url, text::FormPairs(options.query.begin(), options.query.end()));
    req.total_timeout = limits.total;
    req.connect_timeout = limits.connect;
    if (target.token) req.headers.add("Authorization", "Bearer " + *target.token);
    if (!options.headers.contains("Accept-Language") && target.locale)
        req.headers.add("Accept-Language", *target.locale);
    for (auto& [name, value] : options.headers) req.headers.add(name, value);
    bool writing = *method == "POST" || *method == "PUT" || *method == "PATCH";
    if (options.body && !text::trim_unicode_space(*options.body).empty()) {
        req.headers.add("Content-Type", "application/json");
        req.body = std::move(*options.body);
    } else if (writing) {
        req.headers.add("Content-Type", "application/json");
        req.body = "{}";
    }

    const std::string shown = text::url_for_log(url);
    logf("[api_request] {} {}", options.method, shown);
    const auto start = Clock::now();
    std::optional<Clock::time_point> head_at;
    req.on_head = [&](long, const net::Headers&) {
        head_at = Clock::now();
        return true;
    };
    net::HttpClient client;
    auto resp = client.send(req);
    if (!resp) {
        logf("[api_request] FAIL {} {} \u2192 {}", options.method, shown, resp.error().message);
        if (resp.error().status == 0) return fail(fmt::format("Request failed: {}", resp.error().message));
        return fail(fmt::format("Read failed: {}", resp.error().message));
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(head_at.value_or(Clock::now()) - start);

    model::ApiExplorerResponse out;
    out.status = static_cast<std::uint16_t>(resp->status);
    out.ok = net::is_success(resp->status);
    out.duration_ms = static_cast<std::uint64_t>(elapsed.count());
    logf("[api_request] {} {} \u2192 {} {} ({}ms)", options.method, shown, resp->status,
         net::reason_phrase(resp->status), out.duration_ms);
    auto content_type = resp->headers.get("content-type");
    if (content_type && is_visible_ascii(*content_type)) out.content_type = *content_type;
    out.storage_warning = storage_warning(resp->headers);
    out.body = resp->text();
    return out;
}

Result<model::ApiExplorerResponse> execute_api_request(const RestClient& client, RequestOptions options,
                                                       const RequestLimits& limits) {
    return execute_api_request(BackendTarget::of(client), std::move(options), limits);
}

}  // namespace kelo::api
