#include "commands/api.h"

#include <fmt/format.h>

#include "api/rest_client.h"
#include "model/api_results.h"
#include "text/percent.h"
#include "text/unicode_space.h"

namespace kelo::commands {

const char* const kInvalidApiUrl =
    "Endereço do servidor inválido: use um endereço https:// (http:// só para um servidor neste computador).";

Result<nlohmann::ordered_json> check_connection(api::RestClient& client) {
    std::string url = client.base_url();
    auto healthy = client.check_health();
    if (!healthy) return fail(fmt::format("Sem conexao: {}", healthy.error()));
    if (!*healthy) return fail(fmt::format("{} retornou erro", url));
    return nlohmann::ordered_json(fmt::format("Conectado a {}", url));
}

Result<nlohmann::ordered_json> get_api_url(api::RestClient& client) {
    return nlohmann::ordered_json(client.base_url());
}

Result<nlohmann::ordered_json> set_api_url(const std::string& url, api::RestClient& client) {
    if (!client.set_secure_base_url(url)) return fail(kInvalidApiUrl);
    return nullptr;
}

Result<nlohmann::ordered_json> set_locale(const std::string& locale, api::RestClient& client) {
    client.set_locale(locale);
    return nullptr;
}

Result<nlohmann::ordered_json> backend_lookup(api::RestClient& client, const std::string& path) {
    auto v = client.get_json(path);
    if (!v) return fail(api::rest_error_text(v.error()));
    return model::value_to_json_text(*v);
}

Result<nlohmann::ordered_json> search_data_units(const std::optional<std::string>& q, api::RestClient& client) {
    std::string path = "/searches-data-units?qty_docs_page=20";
    std::string_view search = q ? text::trim_unicode_space(*q) : std::string_view();
    if (!search.empty()) path += "&search=" + text::percent_encode_segment(search);
    return backend_lookup(client, path);
}

Result<nlohmann::ordered_json> get_domains(api::RestClient& client) { return backend_lookup(client, "/app/domains"); }

}  // namespace kelo::commands
