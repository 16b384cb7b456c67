#pragma once
// Writers of command results that are no record of their own.
#include "json/json.h"

#include <optional>
#include <string>

namespace kelo::model {

// The text, or null for none.
nlohmann::ordered_json optional_text_to_json(const std::optional<std::string>& text);

}  // namespace kelo::model
