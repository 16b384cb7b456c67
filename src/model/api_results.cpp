#include "model/api_results.h"

namespace kelo::model {

nlohmann::ordered_json value_to_json_text(const nlohmann::json& v) {
    // nlohmann::json keeps object members in a sorted map, so the copy into
    // an insertion-ordered value lists them in ascending byte order.
    return nlohmann::ordered_json(v);
}

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::ApiExplorerResponse);
