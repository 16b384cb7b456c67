#pragma once
// Command results of the back end: one request made for the front end, values passed through.
// The dispatcher writes them by their records (keys in the order the front
// end expects; an absent value is null or, where a record says so, left
// out).
#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelo::model {

// The outcome of one back-end request made for the front end.
struct ApiExplorerResponse {
    std::uint16_t status = 0;
    bool ok = false;
    std::string body;
    std::string content_type;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint32_t> storage_warning;  // the x-storage-warning header

    bool operator==(const ApiExplorerResponse&) const = default;
};

constexpr auto json_record(json::Tag<ApiExplorerResponse>) {
    using R = ApiExplorerResponse;
    return json::record<R>("ApiExplorerResponse", json::field("status", &R::status), json::field("ok", &R::ok),
                           json::field("body", &R::body), json::field("content_type", &R::content_type),
                           json::field("duration_ms", &R::duration_ms),
                           json::field("storage_warning", &R::storage_warning));
}

// A value the back end sent, returned unread: every object comes out with
// its keys in ascending byte order (a key the back end sent twice was
// already reduced to its last value by the parse).
nlohmann::ordered_json value_to_json_text(const nlohmann::json& v);

}  // namespace kelo::model

// Compiled once, in api_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::ApiExplorerResponse);
