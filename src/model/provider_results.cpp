/*
 * Writes model lists as JSON pairs and compiles the provider codecs.
 */
#include "model/provider_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json write_model_pairs(const std::vector<ModelPair>& list) {
    // Starting from array() keeps an empty list as [], not null.
    ordered_json out = ordered_json::array();
    for (const auto& m : list) {
        out.push_back(ordered_json::array({json::to_ordered(m.id), json::to_ordered(m.label)}));
    }
    return out;
}

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::ProviderHint);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ProviderCheckResult);
