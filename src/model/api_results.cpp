#include "model/api_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json api_explorer_response_to_json(const ApiExplorerResponse& r) { return json::to_ordered(r); }

ordered_json value_to_json_text(const nlohmann::json& v) {
    // nlohmann::json keeps object members in a sorted map, so the copy into
    // an insertion-ordered value lists them in ascending byte order.
    return ordered_json(v);
}

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::ApiExplorerResponse);
