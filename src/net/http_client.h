#pragma once
// The one HTTP client of the program, over libcurl. Every request of every
// subsystem goes through it.
//
// - TLS is always verified against the system trust store (or the bundle that
//   the standard CURL_CA_BUNDLE / SSL_CERT_FILE variables name); there is no
//   switch to turn verification off.
// - Proxies come from the environment (ALL_PROXY, HTTP_PROXY, HTTPS_PROXY,
//   NO_PROXY, upper or lower case).
// - Redirects (up to 10 by default) are followed by the client itself. Once a
//   redirect leads to an origin other than the original request's, every
//   header that carries a credential (Authorization, Proxy-Authorization,
//   Cookie, x-api-key, api-key and the request's secret_headers) is left out
//   of that and every later hop; a request may refuse such redirects
//   altogether. An https request never follows a redirect to plain http.
// - A collected body has a size limit per request (64 MiB for a 2xx answer,
//   1 MiB for any other by default); past it the request fails with
//   Kind::TooLarge. A body handed to on_data is the caller's to bound.
// - Every wait has a limit: connect, total, and a limit on silence between
//   received bytes (which never cuts a stream that is still sending), and a
//   CancelToken ends a request at once.
// - Connections are pooled per HttpClient (the pool is shared by copies).
// - A request body is sent without a copy of it being made: a string body
//   from the request, a body in pieces (body_pieces) from where the caller
//   holds them, read again from the start whenever it must go out again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "net/address_policy.h"
#include "net/url.h"

namespace kelo::net {

// Header names compare case-insensitively; order is kept as sent/received.
struct Headers {
    std::vector<std::pair<std::string, std::string>> items;

    void add(std::string name, std::string value) { items.emplace_back(std::move(name), std::move(value)); }
    // Replaces every header of that name by one with this value (where the
    // first of them was; at the end when there was none).
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;  // first match
    bool has(std::string_view name) const { return get(name).has_value(); }
};

struct HttpError {
    enum class Kind {
        Connect,
        Timeout,
        Tls,
        Cancelled,
        TooManyRedirects,
        InsecureRedirect,  // https to http
        ForeignRedirect,   // to another origin, refused by same_origin_redirects_only
        TooLarge,          // the collected body passed its limit
        Aborted,
        Other
    };
    Kind kind = Kind::Other;
    std::string message;  // the client's description, never with a credential or the URL query
    // When the failure came while the body of the final response was being
    // read: that response's status and headers. status 0: no response came.
    long status = 0;
    Headers headers;
};

struct HttpResponse {
    long status = 0;
    Headers headers;
    std::string body;           // empty when the body went to on_data
    std::string effective_url;  // after redirects
    std::optional<std::string> content_type() const { return headers.get("content-type"); }
    // The body decoded as text in the charset its Content-Type names (UTF-8
    // when none; undecodable bytes become U+FFFD).
    std::string text() const;
};

// True for a status in 200-299.
constexpr bool is_success(long status) { return status >= 200 && status <= 299; }

// The text of a body past its limit: "a resposta de {url without its query}
// é grande demais (mais de {limit})".
std::string too_large_text(std::string_view url, std::size_t limit);

// `error`'s message with `url` left out (as given and in the form the
// messages show it), for a text that must not name the address.
std::string message_without_url(const HttpError& error, std::string_view url);

// `body` decoded in the charset named by a Content-Type value (see
// HttpResponse::text).
std::string decode_body(std::string_view body, std::optional<std::string_view> content_type);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;  // sent as is when non-empty (or when method needs a body)
    // Instead of `body` (which must then be empty): a body sent as these
    // pieces one after the other, read from where they are without being
    // joined (a multipart head, a file's bytes, its tail). They must stay
    // alive and unchanged until send() returns; every hop that resends the
    // body reads them again from the start.
    std::vector<std::string_view> body_pieces;

    std::optional<std::chrono::milliseconds> total_timeout;    // none: no overall limit
    std::optional<std::chrono::milliseconds> connect_timeout;  // none: the client's default
    std::optional<std::chrono::milliseconds> idle_timeout;     // silence limit between bytes (sent or
                                                               // received), counted from the start
    int max_redirects = 10;                                    // 0: do not follow
    // true: a redirect to another origin than the request's fails
    // (Kind::ForeignRedirect) instead of being followed without credentials.
    bool same_origin_redirects_only = false;
    // Names of further headers that carry a credential (see above).
    std::vector<std::string> secret_headers;

    // Limits of a collected body (no on_data): of a 2xx answer, and of any
    // other final answer (an error text needs no more).
    static constexpr std::size_t kDefaultMaxBody = std::size_t{64} << 20;
    static constexpr std::size_t kDefaultMaxErrorBody = std::size_t{1} << 20;
    std::size_t max_body = kDefaultMaxBody;
    std::size_t max_error_body = kDefaultMaxErrorBody;
    CancelPtr cancel;  // optional

    // Streaming: when set, the body of the final (non-redirect) response is
    // handed over chunk by chunk as it arrives instead of being collected;
    // return false to stop the transfer (the result is then Kind::Aborted).
    std::function<bool(std::string_view chunk)> on_data;
    // Called once with the final response's status and headers, before any
    // on_data call; return false to stop before the body.
    std::function<bool(long status, const Headers& headers)> on_head;
    // When set, every connection of the request, on every hop, goes only to
    // an address it admits: it is asked with the very address about to be
    // connected to, so a name cannot resolve differently between the check
    // and the connection. Such a request uses no proxy (the address checked
    // must be the server's) and no pooled connection (it may have been opened
    // without the check). A refusal fails with Kind::Connect.
    AddressPolicy allow_address;
};

struct HttpClientOptions {
    std::optional<std::chrono::milliseconds> default_total_timeout;  // per request unless it sets one
    std::optional<std::chrono::milliseconds> default_connect_timeout;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions opts = {});
    ~HttpClient();
    HttpClient(const HttpClient&);  // shares the pool
    HttpClient& operator=(const HttpClient&);

    std::expected<HttpResponse, HttpError> send(const HttpRequest& req) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    HttpClientOptions opts_;
};

}  // namespace kelo::net
