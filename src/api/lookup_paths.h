#pragma once
// The paths of the back end's lookups under its base URL.
#include <optional>
#include <string>

namespace kelo::api {

// The first page (20 documents) of the data units, searched for `q` when it
// holds more than white space.
std::string data_units_search_path(const std::optional<std::string>& q);

}  // namespace kelo::api
