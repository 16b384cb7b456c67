#pragma once
// The generic back-end request of the API explorer: a method, a path under
// the base URL, query pairs, headers and a body, sent with the bearer token
// and the locale of a BackendTarget, and the answer whatever its status.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"
#include "json/json.h"
#include "model/api_results.h"

namespace kelo::api {

class RestClient;
struct BackendTarget;

// A request of the API explorer: the method in any case, a path under the
// base URL (beginning with "/", and possibly with its own query), query
// pairs, headers and an optional body text sent as is. Read from an object
// with these keys or an array of the values in this order, the last three
// optional.
struct RequestOptions {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;

    bool operator==(const RequestOptions&) const = default;
};

constexpr auto json_record(json::Tag<RequestOptions>) {
    using R = RequestOptions;
    return json::record<R>("RequestOptions", json::field("method", &R::method), json::field("path", &R::path),
                           json::defaulted("query", &R::query), json::defaulted("headers", &R::headers),
                           json::defaulted("body", &R::body));
}

struct RequestLimits {
    std::chrono::milliseconds total{std::chrono::seconds(20)};
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
};

// Sends `options` to the back end of `target` and returns the answer,
// whatever its status. Failures: "O caminho da requisição deve começar com
// \"/\".", "A requisição foi recusada: o endereço não é o do servidor
// configurado.", "Metodo invalido: invalid HTTP method", "Request failed: {}"
// (no answer), "Read failed: {}" (the body broke off).
Result<model::ApiExplorerResponse> execute_api_request(const BackendTarget& target, RequestOptions options,
                                                       const RequestLimits& limits = {});
Result<model::ApiExplorerResponse> execute_api_request(const RestClient& client, RequestOptions options,
                                                       const RequestLimits& limits = {});

// The refusal texts.
extern const char* const kPathMustStartWithSlash;
extern const char* const kForeignOrigin;

}  // namespace kelo::api

KELO_JSON_EXTERN_CODEC(kelo::api::RequestOptions);
