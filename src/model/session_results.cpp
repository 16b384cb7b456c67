#include "model/session_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json identity_status_to_json(const IdentityStatus& s) { return json::to_ordered(s); }

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::IdentityStatus);
