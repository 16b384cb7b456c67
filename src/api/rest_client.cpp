/*
 * Sends requests to the back end and turns each outcome into parsed JSON or a RestError. The get
 * and post methods read the base URL, token and locale as they build a request, then hand it to
 * send(), which sets the time limits, judges the status and parses the body. Those three settings
 * live in shared cells, so a change reaches later requests of every client holding the same cell.
 * check_health() goes its own way and reports only whether the status was a success.
 */
#include "api/rest_client.h"

#include <fmt/format.h>

#include <cstdlib>

#include "json/lookup.h"
#include "json/parse.h"
#include "net/url.h"
#include "text/ascii.h"
#include "text/percent.h"
#include "text/utf8.h"

namespace kelo::api {
namespace {

constexpr std::size_t kSnippetBytes = 400;

std::string snippet(const std::string& body) {
    if (body.size() <= kSnippetBytes) return body;
    // Cut by utf8_prefix_length so that no multi-byte character is split. The ellipsis adds three
    // bytes, so a snippet can reach 403.
    std::string s = body.substr(0, text::utf8_prefix_length(body, kSnippetBytes));
    s += "\u2026";
    return s;
}

// A 401 gets a kind of its own, so callers can tell a refused login from other statuses. The body
// is kept whole here, not shortened.
std::unexpected<RestError> status_error(long status, std::string body) {
    return std::unexpected(
        RestError{status == 401 ? RestErrorKind::Unauthorized : RestErrorKind::Status, status, std::move(body), {}});
}

std::unexpected<RestError> transport_error(RestErrorKind kind, long status, std::string cause) {
    return std::unexpected(RestError{kind, status, {}, std::move(cause)});
}

}  // namespace

// For JSON that parsed but did not fit the expected record. No response is at hand, so the status
// is 0 and the value is written out again to be quoted.
RestError unreadable_record(const nlohmann::json& value, std::string cause) {
    return RestError{RestErrorKind::NotJson, 0, snippet(kelo::json::dump_compact(value)), std::move(cause)};
}

std::string rest_error_text(const RestError& error) {
    switch (error.kind) {
        case RestErrorKind::NoResponse: return fmt::format("Request failed: {}", error.cause);
        case RestErrorKind::BrokenBody: return fmt::format("Read failed: {}", error.cause);
        case RestErrorKind::NotJson: return fmt::format("Parse failed: {} \u2014 body: {}", error.cause, error.body);
        case RestErrorKind::Unauthorized:
        case RestErrorKind::Status: break;
    }
    // Both status kinds end here: status 404 with body "gone" reads "404 — gone".
    return fmt::format("{} \u2014 {}", error.status, error.body);
}

std::string RestClient::default_base_url() {
    const char* v = std::getenv("KELO_API_URL");
    // A variable that is set but empty counts as not set.
    if (v && *v) return v;
    return std::string(kBuiltInBaseUrl);
}

RestClient::RestClient(std::string base_url, RestLimits limits)
    : http_(std::make_shared<const net::HttpClient>()),
      base_url_(std::make_shared<TextCell>(std::move(base_url))),
      token_(std::make_shared<OptionalCell>(std::nullopt)),
      locale_(std::make_shared<OptionalCell>(std::nullopt)),
      limits_(limits) {}

// The new client gets its own token cell and shares the rest: set_token() on one leaves the other
// alone, while set_base_url() or set_locale() on one changes both.
RestClient RestClient::with_token(std::optional<std::string> token) const {
    RestClient c;
    c.http_ = http_;
    c.base_url_ = base_url_;
    c.locale_ = locale_;
    c.limits_ = limits_;
    c.token_ = std::make_shared<OptionalCell>(std::move(token));
    return c;
}

void RestClient::set_base_url(std::string url) { base_url_->put(std::move(url)); }
bool RestClient::set_secure_base_url(std::string url) {
    // A refused URL leaves the current one in place; set_base_url() makes no such check.
    if (!net::is_secure_url(url)) return false;
    base_url_->put(std::move(url));
    return true;
}
std::string RestClient::base_url() const { return base_url_->get(); }
void RestClient::set_token(std::optional<std::string> token) { token_->put(std::move(token)); }
void RestClient::clear_token() { token_->put(std::nullopt); }
bool RestClient::is_authenticated() const { return token().has_value(); }
std::optional<std::string> RestClient::token() const { return token_->get(); }
void RestClient::set_locale(std::string locale) { locale_->put(std::move(locale)); }
std::optional<std::string> RestClient::locale() const { return locale_->get(); }

net::Headers RestClient::headers() const {
    net::Headers h;
    h.add("Content-Type", "application/json");
    if (auto t = token()) {
        std::string value = "Bearer " + *t;
        // A token that cannot stand in a header is left out and the request still goes out,
        // without authorization, although is_authenticated() reports true.
        if (text::is_valid_header_value(value)) h.add("Authorization", std::move(value));
    }
    if (auto l = locale(); l && text::is_valid_header_value(*l)) h.add("Accept-Language", std::move(*l));
    return h;
}

// A success status is not enough: an HTML page answered with 200 becomes a NotJson error that
// keeps the status 200 and the start of the page.
RestResult<nlohmann::json> RestClient::parse_json_response(const net::HttpResponse& response) {
    std::string body = response.text();
    auto parsed = kelo::json::parse(body);
    if (!parsed)
        return std::unexpected(RestError{RestErrorKind::NotJson, response.status, snippet(body), parsed.error()});
    return std::move(*parsed);
}

RestResult<nlohmann::json> RestClient::send(net::HttpRequest req) const {
    req.connect_timeout = limits_.connect;
    req.idle_timeout = limits_.idle;
    auto r = http_->send(req);
    if (!r) {
        const net::HttpError& e = r.error();
        // Status 0 means that no response head arrived.
        if (e.status == 0) return transport_error(RestErrorKind::NoResponse, 0, e.message);
        // The head came but the body broke off.
        if (net::is_success(e.status)) return transport_error(RestErrorKind::BrokenBody, e.status, e.message);
        // An error answer whose body broke off is still reported by its status, with an empty
        // body: a 502 cut short stays a 502, not a BrokenBody.
        return status_error(e.status, "");
    }
    if (!net::is_success(r->status)) return status_error(r->status, r->text());
    return parse_json_response(*r);
}

RestResult<nlohmann::json> RestClient::get_json(std::string_view path) const {
    net::HttpRequest req;
    req.url = base_url() + std::string(path);
    req.headers = headers();
    return send(std::move(req));
}

RestResult<nlohmann::json> RestClient::get_json_with_query(std::string_view path, const NameValuePairs& query) const {
    net::HttpRequest req;
    req.url = text::append_query(base_url() + std::string(path), query);
    req.headers = headers();
    return send(std::move(req));
}

RestResult<nlohmann::json> RestClient::post_json(std::string_view path, const nlohmann::json& body) const {
    net::HttpRequest req;
    req.method = "POST";
    req.url = base_url() + std::string(path);
    req.headers = headers();
    req.body = kelo::json::dump_compact(body);
    return send(std::move(req));
}

RestResult<nlohmann::json> RestClient::post_form(std::string_view path, const NameValuePairs& form) const {
    net::HttpRequest req;
    req.method = "POST";
    req.url = base_url() + std::string(path);
    req.headers = headers();
    // Replaces the JSON type that headers() put in.
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    req.body = text::form_urlencode(form);
    return send(std::move(req));
}

// False means the server answered with a status other than success; an error means no answer came.
// No token or other default header is sent.
Result<bool> RestClient::check_health() const {
    net::HttpRequest req;
    req.url = base_url() + "/health";
    // Limits the whole request, where send() limits connecting and silence.
    req.total_timeout = kHealthTimeout;
    req.connect_timeout = limits_.connect;
    req.on_data = [](std::string_view) { return true; };  // the body is not kept
    auto r = http_->send(req);
    if (r) return net::is_success(r->status);
    // The head had arrived before the failure, and its status is all that is asked for.
    if (r.error().status != 0) return net::is_success(r.error().status);
    return fail(fmt::format("Connection failed: {}", r.error().message));
}

}  // namespace kelo::api
