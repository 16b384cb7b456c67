#include "commands/api_explorer.h"

#include <fmt/format.h>

#include "api/backend_target.h"
#include "api/file_download.h"
#include "api/file_store.h"
#include "api/rest_client.h"
#include "core/log.h"
#include "framework/app.h"
#include "framework/dialogs.h"
#include "json/json.h"
#include "json/lookup.h"
#include "platform/atomic_file.h"
#include "text/redact.h"
#include "text/unicode_space.h"

namespace kelo::commands {

const char* const kPathNotChosen = "Escolha onde salvar o arquivo na janela de salvar antes de baixá-lo.";

namespace {

using Json = nlohmann::json;

constexpr const char* kInvalidCompanySession = "A empresa de destino não retornou uma sessão válida.";
constexpr const char* kNoDestinationCompany = "Escolha a empresa de destino antes de buscar os locais.";

}  // namespace

// ------------------------------------------------------------ api_request

Result<nlohmann::ordered_json> api_request(const api::RequestOptions& options, api::RestClient& client,
                                           const ApiLimits& limits) {
    auto r = api::execute_api_request(client, options, limits.request);
    if (!r) return fail(std::move(r.error()));
    return model::api_explorer_response_to_json(*r);
}

// ------------------------------------------------------------ tenant_locations

Result<nlohmann::ordered_json> tenant_locations(const std::string& database_name, const Json& query,
                                                api::RestClient& client, const ApiLimits& limits) {
    std::string_view name = text::trim_unicode_space(database_name);
    if (name.empty()) return fail(kNoDestinationCompany);
    api::RequestOptions locations{"GET", "/locations", {}, {}, std::nullopt};
    for (auto it = query.begin(); it != query.end(); ++it) {
        if (!it.value().is_string())
            return fail(
                fmt::format("argumento inválido `query` no comando `tenant_locations`: o valor de `{}` deve "
                            "ser um texto",
                            it.key()));
        locations.query.emplace(it.key(), it.value().get<std::string>());
    }

    // A temporary target: the managed client is only read.
    auto target = api::BackendTarget::of(client);
    Json session_body = {{"data_unit_name", std::string(name)}};
    api::RequestOptions session{"POST", "/me/session", {}, {}, kelo::json::dump_compact(session_body)};
    auto answer = api::execute_api_request(target, std::move(session), limits.request);
    if (!answer) return fail(std::move(answer.error()));
    if (!answer->ok) return model::api_explorer_response_to_json(*answer);

    Json parsed = Json::parse(answer->body, nullptr, false);
    const Json* holder = &parsed;
    if (parsed.is_object() && parsed.contains("result")) holder = &parsed["result"];
    const Json* token = nullptr;
    if (holder->is_object()) {
        auto it = holder->find("access_token");
        if (it != holder->end()) token = &*it;
    }
    if (!token || !token->is_string() || token->get_ref<const std::string&>().empty())
        return fail(kInvalidCompanySession);
    target.token = token->get<std::string>();

    auto listed = api::execute_api_request(target, std::move(locations), limits.request);
    if (!listed) return fail(std::move(listed.error()));
    return model::api_explorer_response_to_json(*listed);
}

// ------------------------------------------------------------ file store

Result<nlohmann::ordered_json> upload_file_to_collection(const std::string& collection, const std::string& filename,
                                                         const std::optional<std::string>& content_type,
                                                         std::vector<std::uint8_t> bytes, api::RestClient& client,
                                                         const ApiLimits& limits) {
    auto record = api::upload_to_collection(api::BackendTarget::of(client), collection, filename, content_type,
                                            std::move(bytes), limits.upload);
    if (!record) return fail(std::move(record.error()));
    return kelo::json::to_ordered(*record);
}

Result<nlohmann::ordered_json> upload_file_to_entity(const std::string& collection, const std::string& doc_id,
                                                     const std::string& file_key, const std::string& filename,
                                                     const std::optional<std::string>& content_type,
                                                     std::vector<std::uint8_t> bytes, api::RestClient& client,
                                                     const ApiLimits& limits) {
    auto record = api::upload_to_entity(api::BackendTarget::of(client), collection, doc_id, file_key, filename,
                                        content_type, std::move(bytes), limits.upload);
    if (!record) return fail(std::move(record.error()));
    return kelo::json::to_ordered(*record);
}

Result<nlohmann::ordered_json> delete_file_from_entity(const std::string& collection, const std::string& doc_id,
                                                       const std::string& file_key, api::RestClient& client,
                                                       const ApiLimits& limits) {
    auto target = api::BackendTarget::of(client);
    std::string url = api::entity_file_url(target.base_url, collection, doc_id, file_key);
    logf("[delete_file_from_entity] DELETE {}", text::url_for_log(url));
    auto answer = api::delete_file(target, url, limits.remove, [](const api::FileStoreAnswer& a) {
        logf("[delete_file_from_entity] response status={} body={}", a.status, text::redact_body(a.body));
    });
    if (!answer) return fail(std::move(answer.error()));
    return nullptr;
}

// ------------------------------------------------------------ downloads

Result<nlohmann::ordered_json> fetch_file_bytes(const std::string& url, api::RestClient& client,
                                                const ApiLimits& limits) {
    auto bytes = api::fetch_file(client, url, limits.download);
    if (!bytes) return fail(std::move(bytes.error()));
    // A binary value: the dispatcher hands it to the page as bytes.
    return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

Result<nlohmann::ordered_json> download_file_to_path(const std::string& url, const std::string& path,
                                                     api::RestClient& client, fw::App& app, const ApiLimits& limits) {
    // The front end names the path; only one the user picked may be written.
    if (!app.dialogs() || !app.dialogs()->chosen_for_save(path)) return fail(kPathNotChosen);
    auto bytes = api::fetch_file(client, url, limits.download);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto w = platform::write_file_atomic(path, *bytes, 0644); !w)
        return fail(fmt::format("Write failed: {}", w.error()));
    logf("[download_file_to_path] wrote {} bytes to {}", bytes->size(), path);
    app.remember_downloaded_file(path);
    return nlohmann::ordered_json(bytes->size());
}

}  // namespace kelo::commands
