/*
 * Turns token endpoint traffic into values the sign-in code can use. post_token_form() sends the
 * request and words a transport failure, and read_token_response() reads the answer's body.
 * token_expiry() then makes its lifetime an instant, which reusable() later weighs against the
 * clock.
 */
#include "signin/token_response.h"

#include <fmt/format.h>

#include "json/json.h"
#include "net/http_status.h"
#include "text/base64.h"
#include "text/redact.h"

namespace kelo::signin {

TokenResponse read_token_response(std::string_view body) {
    auto r = json::from_text<TokenResponse>(body);
    return r ? std::move(*r) : TokenResponse{};
}

std::optional<std::string> id_token_payload(std::string_view id_token) {
    std::size_t dot = id_token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view payload = id_token.substr(dot + 1);
    // Without a second "." find gives npos, and substr then keeps everything to the end.
    payload = payload.substr(0, payload.find('.'));
    while (payload.ends_with('=')) payload.remove_suffix(1);
    return text::base64_decode(payload, text::Base64Alphabet::Url);
}

SteadyTime token_expiry(std::optional<std::uint64_t> expires_in, SteadyTime now) {
    using Dur = SteadyTime::duration;
    const std::uint64_t seconds = expires_in.value_or(3600);
    // Whole seconds left before the clock's last instant. Comparing against them first, unsigned,
    // keeps a huge lifetime from overflowing the cast or the sum below.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(SteadyTime::max() - now).count();
    if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return SteadyTime::max();
    return now + std::chrono::duration_cast<Dur>(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

bool reusable(const std::optional<CachedAccessToken>& cached, SteadyTime now) {
    if (!cached || cached->access_token.empty()) return false;
    // Tested by subtraction, because now + margin could itself overflow near the end of the clock.
    // With exactly 60 seconds left the token is not reused; with 61 it is.
    if (now > SteadyTime::max() - kTokenReuseMargin) return false;
    return cached->expires_at > now + kTokenReuseMargin;
}

namespace {

// The client's description of a failure without the address it names.
std::string failure_without_url(const net::HttpError& e, const std::string& url) {
    std::string where = text::url_for_log(url);
    std::string detail = e.message;
    if (auto pos = detail.find(where); !where.empty() && pos != std::string::npos) {
        // Drops everything up to and including the address, then the ": " after it. A Connect
        // message ending in "<address>: refused" becomes "sem conexão: refused".
        detail = detail.substr(pos + where.size());
        if (detail.starts_with(": ")) detail.erase(0, 2);
    }
    std::string_view label;
    switch (e.kind) {
        case net::HttpError::Kind::Connect: label = "sem conexão"; break;
        case net::HttpError::Kind::Timeout: label = "tempo limite esgotado"; break;
        case net::HttpError::Kind::Tls: label = "falha na conexão segura (TLS)"; break;
        case net::HttpError::Kind::Cancelled: label = "cancelado"; break;
        default: label = "falha na requisição"; break;
    }
    // A message in which the address was not found is returned unchanged, without a label. If
    // nothing follows the address, the label stands alone.
    if (detail.empty() || detail == e.message) return detail.empty() ? std::string(label) : detail;
    return fmt::format("{}: {}", label, detail);
}

}  // namespace

std::expected<net::HttpResponse, std::string> post_token_form(const net::HttpClient& http, const std::string& url,
                                                              const text::FormPairs& form) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers.add("Content-Type", "application/x-www-form-urlencoded");
    req.body = text::form_urlencode(form);
    // Following no redirect keeps the form, which can carry tokens, from being sent on to another
    // address.
    req.max_redirects = 0;
    req.max_body = std::size_t{1} << 20;
    auto r = http.send(req);
    if (!r) return std::unexpected(failure_without_url(r.error(), url));
    return std::move(*r);
}

std::string http_status_text(long status) { return fmt::format("HTTP {} {}", status, net::reason_phrase(status)); }

}  // namespace kelo::signin
