/*
 * Builds the data units path; the query is trimmed and percent-encoded, and a missing or blank one
 * adds no search parameter.
 */
#include "api/lookup_paths.h"

#include "text/percent.h"
#include "text/unicode_space.h"

namespace kelo::api {

std::string data_units_search_path(const std::optional<std::string>& q) {
    std::string path = "/searches-data-units?qty_docs_page=20";
    std::string_view search = q ? text::trim_unicode_space(*q) : std::string_view();
    if (!search.empty()) path += "&search=" + text::percent_encode_segment(search);
    return path;
}

}  // namespace kelo::api
