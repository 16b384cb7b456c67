/*
 * Writes an optional string as a JSON string or null.
 */
#include "model/plain_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json optional_text_to_json(const std::optional<std::string>& text) { return json::to_ordered(text); }

}  // namespace kelo::model
