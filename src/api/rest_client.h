#pragma once
// The client of the back end's REST API: its base URL, the signed-in user's
// bearer token and the interface locale, the default headers built from
// them, and request operations that turn every answer into a JSON value or
// a typed failure (RestError), whose text rest_error_text makes.
//
// A RestClient is four cells, each shared on its own: the HTTP client (whose
// connection pool goes with it), the base URL, the token and the locale.
// Copies share all four; with_token() shares all but the token. Each text
// cell has its own reader-writer lock, held only to copy a value in or out,
// never across network I/O. The request operations block: commands call
// them from worker-pool tasks.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "net/http_client.h"

namespace kelo::api {

using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

// The time limits of every request of a RestClient: connecting, and the
// longest silence of the exchange (no byte sent or received), which never
// cuts a slow answer that is still arriving. Tests make them short.
struct RestLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
    std::chrono::milliseconds idle{std::chrono::seconds(30)};
};

// What a failure of the request operations below was.
enum class RestErrorKind : std::uint8_t {
    Unauthorized,  // status 401: the back end refused the token
    Status,        // another status outside 200-299
    NoResponse,    // no answer came (connection, TLS, or a time limit ran out)
    BrokenBody,    // the head came with a success status, then the body broke off
    NotJson        // a success whose body is not one JSON value, or not the record its reader expects
};

struct RestError {
    RestErrorKind kind = RestErrorKind::NoResponse;
    long status = 0;    // the answer's status; 0 when none came (or, for a record, when it is not known)
    std::string body;   // Unauthorized, Status: the whole body; NotJson: its first 400 bytes (see below)
    std::string cause;  // NoResponse, BrokenBody, NotJson: what the transport or the parser said
};

template <class T>
using RestResult = std::expected<T, RestError>;

// The failure's text: "Request failed: {cause}" (NoResponse), "Read failed:
// {cause}" (BrokenBody), "Parse failed: {cause} — body: {body}" (NotJson) or
// "{status} — {body}" (Unauthorized, Status).
std::string rest_error_text(const RestError& error);

// A success whose JSON value does not read as the record its reader expects:
// NotJson, with the reader's cause and the value's compact form cut like a
// body.
RestError unreadable_record(const nlohmann::json& value, std::string cause);

class RestClient {
public:
    // The back end's HTTPS origin, without a trailing slash.
    static constexpr std::string_view kBuiltInBaseUrl = "https://api.kelo.com.br";
    // The base URL start-up uses: the KELO_API_URL setting when it is set
    // and not empty, else kBuiltInBaseUrl.
    static std::string default_base_url();
    // The limit of check_health().
    static constexpr std::chrono::seconds kHealthTimeout{5};

    // A new client (its own HTTP client and cells); no token, no locale.
    explicit RestClient(std::string base_url, RestLimits limits = {});

    // A client sharing this one's HTTP client, base URL, locale and limits,
    // with a token cell of its own holding `token`.
    RestClient with_token(std::optional<std::string> token) const;

    void set_base_url(std::string url);  // stored unchanged
    // Stores `url` only when it is https:// (or http:// to this computer);
    // false, the address unchanged, otherwise.
    bool set_secure_base_url(std::string url);
    std::string base_url() const;
    void set_token(std::optional<std::string> token);
    void clear_token();
    bool is_authenticated() const;  // an empty token counts as present
    std::optional<std::string> token() const;
    void set_locale(std::string locale);
    std::optional<std::string> locale() const;

    // Content-Type "application/json"; Authorization "Bearer {token}" and
    // Accept-Language {locale} when present and valid as header values (a
    // value with a control character other than tab is left out silently).
    net::Headers headers() const;

    // A successful response's body as one JSON value, else NotJson with the
    // body cut to 400 bytes of whole characters, then "…".
    static RestResult<nlohmann::json> parse_json_response(const net::HttpResponse& response);

    // GET/POST base URL + path (nothing added between them), within the
    // client's RestLimits. Failures: NoResponse (also when the connection or
    // the silence limit ran out), Unauthorized or Status (status outside
    // 200-299; a body that broke off counts as empty), BrokenBody, or those
    // of parse_json_response.
    RestResult<nlohmann::json> get_json(std::string_view path) const;
    RestResult<nlohmann::json> get_json_with_query(std::string_view path, const NameValuePairs& query) const;
    RestResult<nlohmann::json> post_json(std::string_view path, const nlohmann::json& body) const;
    RestResult<nlohmann::json> post_form(std::string_view path, const NameValuePairs& form) const;

    // GET base URL + "/health" without the default headers, within
    // kHealthTimeout (and the connect limit): true for a 2xx status, false for any other;
    // "Connection failed: {}" when no response came.
    Result<bool> check_health() const;

    // The shared HTTP client, for requests that send the default headers in
    // a form of their own.
    const net::HttpClient& http() const { return *http_; }

private:
    template <class T>
    struct Cell {
        explicit Cell(T v) : value(std::move(v)) {}
        mutable std::shared_mutex mu;
        T value;
        T get() const {
            std::shared_lock lk(mu);
            return value;
        }
        void put(T v) {
            std::unique_lock lk(mu);
            value = std::move(v);
        }
    };
    using TextCell = Cell<std::string>;
    using OptionalCell = Cell<std::optional<std::string>>;

    RestClient() = default;
    RestResult<nlohmann::json> send(net::HttpRequest req) const;

    std::shared_ptr<const net::HttpClient> http_;
    std::shared_ptr<TextCell> base_url_;
    std::shared_ptr<OptionalCell> token_;
    std::shared_ptr<OptionalCell> locale_;
    RestLimits limits_;
};

}  // namespace kelo::api
