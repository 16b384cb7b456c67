#include "commands/api_explorer.h"

#include <fmt/format.h>

#include "api/backend_target.h"
#include "api/file_download.h"
#include "api/file_store.h"
#include "api/rest_client.h"
#include "api/tenant_locations.h"
#include "core/log.h"
#include "framework/app.h"
#include "framework/dialogs.h"
#include "json/json.h"
#include "platform/atomic_file.h"
#include "text/redact.h"

namespace kelo::commands {

const char* const kPathNotChosen = "Escolha onde salvar o arquivo na janela de salvar antes de baixá-lo.";

// ------------------------------------------------------------ api_request

Result<nlohmann::ordered_json> api_request(const api::RequestOptions& options, api::RestClient& client,
                                           const ApiLimits& limits) {
    auto r = api::execute_api_request(client, options, limits.request);
    if (!r) return fail(std::move(r.error()));
    return model::api_explorer_response_to_json(*r);
}

// ------------------------------------------------------------ tenant_locations

Result<nlohmann::ordered_json> tenant_locations(const std::string& database_name, const nlohmann::json& query,
                                                api::RestClient& client, const ApiLimits& limits) {
    auto listed = api::tenant_locations(client, database_name, query, limits.request);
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
