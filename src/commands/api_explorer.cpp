#include "commands/api_explorer.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/backend_target.h"
#include "api/file_store.h"
#include "api/rest_client.h"
#include "core/log.h"
#include "framework/app.h"
#include "framework/dialogs.h"
#include "json/json.h"
#include "model/unicode_space.h"
#include "net/http_client.h"
#include "net/url.h"
#include "platform/atomic_file.h"
#include "text/redact.h"

namespace kelo::commands {

const char* const kInsecureFileUrl =
    "Endereço do arquivo recusado: use um endereço https:// (http:// só para um servidor neste computador).";
const char* const kPathNotChosen = "Escolha onde salvar o arquivo na janela de salvar antes de baixá-lo.";

namespace {

using Json = nlohmann::json;

constexpr const char* kInvalidCollection = "Coleção inválida para enviar o arquivo.";
constexpr const char* kInvalidNameOrType = "Nome ou tipo do arquivo inválido.";
constexpr const char* kInvalidFileId = "O servidor não retornou um identificador de arquivo válido.";
constexpr const char* kUploadNotConfirmed = "O servidor não confirmou o envio do arquivo.";
constexpr const char* kInvalidCompanySession = "A empresa de destino não retornou uma sessão válida.";
constexpr const char* kNoDestinationCompany = "Escolha a empresa de destino antes de buscar os locais.";
constexpr std::string_view kOctetStream = "application/octet-stream";

bool has_cr_or_lf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// ------------------------------------------------------------ uploads

bool valid_collection(std::string_view c) {
    return !c.empty() && std::all_of(c.begin(), c.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
               ch == '_';
    });
}

bool valid_file_id(std::string_view id) {
    return id.size() == 24 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// ------------------------------------------------------------ downloads

struct ResolvedUrl {
    std::string url;
    bool backend = false;  // the back end's own origin: the token may go
};

// True when `url` begins with a URL scheme ("ftp:", "HTTPS:", "file:").
bool has_scheme(std::string_view url) {
    std::size_t colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return alpha(url[0]) && std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
               return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
           });
}

Result<ResolvedUrl> resolve_file_url(std::string_view url, const std::string& base_url) {
    std::string_view base = net::without_trailing_slashes(base_url);
    if (url.starts_with("https://") || url.starts_with("http://")) {
        if (url.starts_with("http://") && !net::is_secure_url(url)) return fail(kInsecureFileUrl);
        auto a = net::url_origin(url);
        auto b = net::url_origin(base_url);
        return ResolvedUrl{std::string(url), a && b && *a == *b};
    }
    if (has_scheme(url)) return fail(kInsecureFileUrl);  // only https (and http on this machine)
    if (url.starts_with('/')) return ResolvedUrl{fmt::format("{}{}", base, url), true};
    return ResolvedUrl{fmt::format("{}/{}", base, url), true};
}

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
    std::string_view name = model::trim_unicode_space(database_name);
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
    api::RequestOptions session{
        "POST", "/me/session", {}, {}, session_body.dump(-1, ' ', false, Json::error_handler_t::replace)};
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
    auto target = api::BackendTarget::of(client);
    std::string_view type = content_type ? std::string_view(*content_type) : kOctetStream;
    if (!valid_collection(collection)) return fail(kInvalidCollection);
    if (model::trim_unicode_space(filename).empty() || has_cr_or_lf(type)) return fail(kInvalidNameOrType);

    auto answer = api::post_file(target, api::collection_files_url(target.base_url, collection), filename, type,
                                 std::move(bytes), limits.upload);
    if (!answer) return fail(std::move(answer.error()));
    auto record = api::read_collection_upload(*answer);
    if (!record) return fail(std::move(record.error()));
    if (!valid_file_id(record->file_id)) return fail(kInvalidFileId);
    return kelo::json::to_ordered(*record);
}

Result<nlohmann::ordered_json> upload_file_to_entity(const std::string& collection, const std::string& doc_id,
                                                     const std::string& file_key, const std::string& filename,
                                                     const std::optional<std::string>& content_type,
                                                     std::vector<std::uint8_t> bytes, api::RestClient& client,
                                                     const ApiLimits& limits) {
    std::string_view type = content_type ? std::string_view(*content_type) : kOctetStream;
    // A line break in the type would add headers of its own to the part.
    if (has_cr_or_lf(type)) return fail(kInvalidNameOrType);
    logf("[upload_file_to_entity] POST /{}/{}/gridfs/{} ({}, {}b)", collection, doc_id, file_key, filename,
         bytes.size());
    auto target = api::BackendTarget::of(client);
    auto outcome = [&]() -> Result<api::EntityUploadResponse> {
        auto answer = api::post_file(target, api::entity_file_url(target.base_url, collection, doc_id, file_key),
                                     filename, type, std::move(bytes), limits.upload);
        if (!answer) return fail(std::move(answer.error()));
        auto record = api::read_entity_upload(*answer);
        if (record && !record->ok) return fail(kUploadNotConfirmed);
        return record;
    }();
    if (!outcome) {
        logf("[upload_file_to_entity] FAIL \u2192 {}", text::redact_body(outcome.error()));
        return fail(std::move(outcome.error()));
    }
    logf("[upload_file_to_entity] ok key={} file_id={}", outcome->key, outcome->file_id);
    return kelo::json::to_ordered(*outcome);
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

Result<std::string> fetch_api_bytes(const api::RestClient& client, std::string_view url, const ApiLimits& limits) {
    auto resolved = resolve_file_url(url, client.base_url());
    if (!resolved) return fail(std::move(resolved.error()));
    net::HttpRequest req;
    req.url = resolved->url;
    req.total_timeout = limits.download;
    if (auto token = client.token(); token && resolved->backend) req.headers.add("Authorization", "Bearer " + *token);

    const std::string shown = text::url_for_log(req.url);
    logf("[fetch_api_bytes] GET {}", shown);
    net::HttpClient http;
    auto resp = http.send(req);
    if (!resp) {
        const auto& err = resp.error();
        if (err.status == 0) {
            logf("[fetch_api_bytes] FAIL {} \u2192 {}", shown, err.message);
            return fail(fmt::format("Request failed: {}", err.message));
        }
        if (!net::is_success(err.status)) return fail(fmt::format("{} \u2014 ", err.status));
        return fail(fmt::format("Read failed: {}", err.message));
    }
    if (!net::is_success(resp->status)) return fail(fmt::format("{} \u2014 {}", resp->status, resp->text()));
    return std::move(resp->body);
}

Result<nlohmann::ordered_json> fetch_file_bytes(const std::string& url, api::RestClient& client,
                                                const ApiLimits& limits) {
    auto bytes = fetch_api_bytes(client, url, limits);
    if (!bytes) return fail(std::move(bytes.error()));
    // A binary value: the dispatcher hands it to the page as bytes.
    return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

Result<nlohmann::ordered_json> download_file_to_path(const std::string& url, const std::string& path,
                                                     api::RestClient& client, fw::App& app, const ApiLimits& limits) {
    // The front end names the path; only one the user picked may be written.
    if (!app.dialogs() || !app.dialogs()->chosen_for_save(path)) return fail(kPathNotChosen);
    auto bytes = fetch_api_bytes(client, url, limits);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto w = platform::write_file_atomic(path, *bytes, 0644); !w)
        return fail(fmt::format("Write failed: {}", w.error()));
    logf("[download_file_to_path] wrote {} bytes to {}", bytes->size(), path);
    app.remember_downloaded_file(path);
    return nlohmann::ordered_json(bytes->size());
}

}  // namespace kelo::commands
