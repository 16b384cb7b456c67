#pragma once
// The connection, settings and lookup commands of the back end: where the
// back end is, in which language it answers, whether it can be reached, and
// the lists the front end reads from it unchanged.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/result.h"

namespace kelo::api {
class RestClient;
}

namespace kelo::commands {

// "Conectado a {base URL}"; fails with "{base URL} retornou erro" or
// "Sem conexao: Connection failed: {}".
Result<std::string> check_connection(api::RestClient& client);

// The base URL as stored.
Result<std::string> get_api_url(api::RestClient& client);

// Stores `url` unchanged as the base URL. Only an absolute https URL, or an
// http URL of this machine (localhost, 127.x.x.x, [::1]), is accepted: the
// bearer token goes to that address with every request.
Result<void> set_api_url(const std::string& url, api::RestClient& client);

// Stores the Accept-Language value of later requests, unchanged.
Result<void> set_locale(const std::string& locale, api::RestClient& client);

// GET /searches-data-units?qty_docs_page=20[&search={trimmed q, encoded}].
Result<nlohmann::ordered_json> search_data_units(const std::optional<std::string>& q, api::RestClient& client);

// GET /app/domains.
Result<nlohmann::ordered_json> get_domains(api::RestClient& client);

// The back end's answer to a GET of `path`, passed on unread (objects with
// their keys in ascending order).
Result<nlohmann::ordered_json> backend_lookup(api::RestClient& client, const std::string& path);

// The text of set_api_url's refusal.
extern const char* const kInvalidApiUrl;

}  // namespace kelo::commands
