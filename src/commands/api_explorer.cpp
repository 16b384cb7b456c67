/*
 * Runs the page's free-form back-end requests and its file uploads, deletions and downloads. Each
 * command has two overloads: one takes plain values, the RestClient and the limits and hands the
 * work to the api layer; the other takes the Context and the argument record, fetches the
 * RestClient and calls the first. A download to disk passes an extra check, that the user picked
 * the path in a save dialog, and is noted with the app once it has succeeded. api_file_commands
 * gives the Context overloads to the catalogue.
 */
#include "commands/api_explorer.h"

#include <fmt/format.h>

#include "api/backend_target.h"
#include "api/file_download.h"
#include "api/file_store.h"
#include "api/rest_client.h"
#include "api/tenant_locations.h"
#include "commands/catalogue.h"
#include "framework/app.h"
#include "framework/dialogs.h"
#include "json/json.h"

namespace kelo::commands {

// Given before anything is fetched or written, so a refused download leaves no trace on disk.
const char* const kPathNotChosen = "Escolha onde salvar o arquivo na janela de salvar antes de baixá-lo.";

// ------------------------------------------------------------ api_request

Result<model::ApiExplorerResponse> api_request(const api::RequestOptions& options, api::RestClient& client,
                                               const ApiLimits& limits) {
    // limits.request also bounds tenant_locations; uploads, deletions and downloads each have a
    // limit of their own, so that one can be changed without the others.
    return api::execute_api_request(client, options, limits.request);
}

// ------------------------------------------------------------ tenant_locations

Result<model::ApiExplorerResponse> tenant_locations(const std::string& database_name, const nlohmann::json& query,
                                                    api::RestClient& client, const ApiLimits& limits) {
    // The query goes on in whatever JSON shape the page sent; nothing here looks into it.
    return api::tenant_locations(client, database_name, query, limits.request);
}

// ------------------------------------------------------------ file store

Result<api::CollectionUploadResponse> upload_file_to_collection(const std::string& collection,
                                                                const std::string& filename,
                                                                const std::optional<std::string>& content_type,
                                                                std::vector<std::uint8_t> bytes,
                                                                api::RestClient& client, const ApiLimits& limits) {
    // bytes was taken by value, so it belongs to this function and can be moved on without copying
    // the file. It must not be read after this call.
    return api::upload_to_collection(api::BackendTarget::of(client), collection, filename, content_type,
                                     std::move(bytes), limits.upload);
}

Result<api::EntityUploadResponse> upload_file_to_entity(const std::string& collection, const std::string& doc_id,
                                                        const std::string& file_key, const std::string& filename,
                                                        const std::optional<std::string>& content_type,
                                                        std::vector<std::uint8_t> bytes, api::RestClient& client,
                                                        const ApiLimits& limits) {
    // collection, doc_id and file_key together say where the file belongs; the same three are
    // needed later to delete it. The filename is not among them, so a caller has to keep the key.
    return api::upload_to_entity(api::BackendTarget::of(client), collection, doc_id, file_key, filename, content_type,
                                 std::move(bytes), limits.upload);
}

Result<void> delete_file_from_entity(const std::string& collection, const std::string& doc_id,
                                     const std::string& file_key, api::RestClient& client, const ApiLimits& limits) {
    // Returns no value on success; a failure of the api layer reaches the page as it is.
    return api::delete_entity_file(api::BackendTarget::of(client), collection, doc_id, file_key, limits.remove);
}

// ------------------------------------------------------------ downloads

Result<Bytes> fetch_file_bytes(const std::string& url, api::RestClient& client, const ApiLimits& limits) {
    // The failure is moved into this function's own result type, because the success types differ:
    // the api layer's buffer there, Bytes here.
    auto bytes = api::fetch_file(client, url, limits.download);
    if (!bytes) return fail(std::move(bytes.error()));
    // This copies the whole file, so for a moment it is in memory twice. For large files
    // download_file_to_path does not hand the content to the page at all.
    return Bytes{std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
}

// Works in a fixed order: check the path, download, remember. An app without dialogs is refused
// like an unpicked path, since nothing can then show that the user chose it.
Result<std::uint64_t> download_file_to_path(const std::string& url, const std::string& path, api::RestClient& client,
                                            fw::App& app, const ApiLimits& limits) {
    // The front end names the path; only one the user picked may be written.
    if (!app.dialogs() || !app.dialogs()->chosen_for_save(path)) return fail(kPathNotChosen);
    auto written = api::download_file(client, url, path, limits.download);
    if (!written) return fail(std::move(written.error()));
    // Reached only after a successful download, so a path whose download failed is not remembered.
    app.remember_downloaded_file(path);
    return static_cast<std::uint64_t>(*written);
}

// ------------------------------------------------------------ the commands

struct ApiRequestArgs {
    // The page nests its request one level down, as {"options": {...}}; the inner object is read
    // by the description of RequestOptions itself.
    api::RequestOptions options;
};
constexpr auto json_record(kelo::json::Tag<ApiRequestArgs>) {
    return kelo::json::record<ApiRequestArgs>("ApiRequestArgs", kelo::json::field("options", &ApiRequestArgs::options));
}
struct TenantLocationsArgs {
    std::string database_name;
    nlohmann::json query;
};
// Page keys and member names are independent: "databaseName" fills database_name. A member can be
// renamed freely, but a changed key breaks the page's calls.
constexpr auto json_record(kelo::json::Tag<TenantLocationsArgs>) {
    using A = TenantLocationsArgs;
    return kelo::json::record<A>("TenantLocationsArgs", kelo::json::field("databaseName", &A::database_name),
                                 kelo::json::field("query", &A::query));
}
struct UploadFileToCollectionArgs {
    std::string collection;
    std::string filename;
    std::optional<std::string> content_type;
    std::vector<std::uint8_t> bytes;
};
// The page must send the content under "bytes" in a form that reads as a list of 8-bit numbers,
// next to the names.
constexpr auto json_record(kelo::json::Tag<UploadFileToCollectionArgs>) {
    using A = UploadFileToCollectionArgs;
    return kelo::json::record<A>("UploadFileToCollectionArgs", kelo::json::field("collection", &A::collection),
                                 kelo::json::field("filename", &A::filename),
                                 kelo::json::field("contentType", &A::content_type),
                                 kelo::json::field("bytes", &A::bytes));
}
struct UploadFileToEntityArgs {
    std::string collection;
    std::string doc_id;
    std::string file_key;
    std::string filename;
    std::optional<std::string> content_type;
    std::vector<std::uint8_t> bytes;
};
// Takes the keys of a collection upload plus "docId" and "fileKey", which tie the file to one
// document.
constexpr auto json_record(kelo::json::Tag<UploadFileToEntityArgs>) {
    using A = UploadFileToEntityArgs;
    return kelo::json::record<A>("UploadFileToEntityArgs", kelo::json::field("collection", &A::collection),
                                 kelo::json::field("docId", &A::doc_id), kelo::json::field("fileKey", &A::file_key),
                                 kelo::json::field("filename", &A::filename),
                                 kelo::json::field("contentType", &A::content_type),
                                 kelo::json::field("bytes", &A::bytes));
}
struct DeleteFileFromEntityArgs {
    std::string collection;
    std::string doc_id;
    std::string file_key;
};
// The three keys are spelled as in the entity upload, so the page can reuse the values it uploaded
// with.
constexpr auto json_record(kelo::json::Tag<DeleteFileFromEntityArgs>) {
    using A = DeleteFileFromEntityArgs;
    return kelo::json::record<A>("DeleteFileFromEntityArgs", kelo::json::field("collection", &A::collection),
                                 kelo::json::field("docId", &A::doc_id), kelo::json::field("fileKey", &A::file_key));
}
struct FetchFileBytesArgs {
    std::string url;
};
constexpr auto json_record(kelo::json::Tag<FetchFileBytesArgs>) {
    return kelo::json::record<FetchFileBytesArgs>("FetchFileBytesArgs",
                                                  kelo::json::field("url", &FetchFileBytesArgs::url));
}
struct DownloadFileToPathArgs {
    std::string url;
    std::string path;
};
// "path" is only a request here; download_file_to_path decides whether it may be written.
constexpr auto json_record(kelo::json::Tag<DownloadFileToPathArgs>) {
    using A = DownloadFileToPathArgs;
    return kelo::json::record<A>("DownloadFileToPathArgs", kelo::json::field("url", &A::url),
                                 kelo::json::field("path", &A::path));
}

using api::RestClient;

// Calls the overload above that takes a RestClient, chosen by the argument types. No limits are
// passed, so the default of that function's declaration applies, as it does in the other wrappers
// here.
Result<model::ApiExplorerResponse> api_request(Context& c, const ApiRequestArgs& a) {
    return c.with<RestClient>([&](RestClient& r) { return api_request(a.options, r); });
}
// The record is captured by reference, which holds because the lambda's result is what this
// function returns: it has run before a goes away.
Result<model::ApiExplorerResponse> tenant_locations(Context& c, const TenantLocationsArgs& a) {
    return c.with<RestClient>([&](RestClient& r) { return tenant_locations(a.database_name, a.query, r); });
}
// The bytes are moved on: a large upload is not copied again.
Result<api::CollectionUploadResponse> upload_file_to_collection(Context& c, const UploadFileToCollectionArgs& a) {
    return c.with<RestClient>([&](RestClient& r) {
        return upload_file_to_collection(a.collection, a.filename, a.content_type,
                                         std::move(const_cast<std::vector<std::uint8_t>&>(a.bytes)), r);
    });
}
Result<api::EntityUploadResponse> upload_file_to_entity(Context& c, const UploadFileToEntityArgs& a) {
    return c.with<RestClient>([&](RestClient& r) {
        return upload_file_to_entity(a.collection, a.doc_id, a.file_key, a.filename, a.content_type,
                                     std::move(const_cast<std::vector<std::uint8_t>&>(a.bytes)), r);
    });
}
// The three strings have the same type, so a swapped order would still compile; keep it as
// collection, document, file key.
Result<void> delete_file_from_entity(Context& c, const DeleteFileFromEntityArgs& a) {
    return c.with<RestClient>(
        [&](RestClient& r) { return delete_file_from_entity(a.collection, a.doc_id, a.file_key, r); });
}
// Returns the content to the page, in contrast to download_file_to_path, which returns just a
// number.
Result<Bytes> fetch_file_bytes(Context& c, const FetchFileBytesArgs& a) {
    return c.with<RestClient>([&](RestClient& r) { return fetch_file_bytes(a.url, r); });
}
// The one command here that also needs the app: it holds the dialogs that know the chosen paths
// and the record of downloaded files.
Result<std::uint64_t> download_file_to_path(Context& c, const DownloadFileToPathArgs& a) {
    return c.with<RestClient>([&](RestClient& r) { return download_file_to_path(a.url, a.path, r, c.app); });
}

std::span<const Command> api_file_commands() {
    // Static, since the span returned to the catalogue points into it. Each entry pairs the name
    // the page calls with a function; command() takes the overload with a Context, and the entries
    // are kept in name order.
    static const Command list[] = {
        command("api_request", Runs::Task, &api_request),
        command("delete_file_from_entity", Runs::Task, &delete_file_from_entity),
        command("download_file_to_path", Runs::Task, &download_file_to_path),
        command("fetch_file_bytes", Runs::Task, &fetch_file_bytes),
        command("tenant_locations", Runs::Task, &tenant_locations),
        command("upload_file_to_collection", Runs::Task, &upload_file_to_collection),
        command("upload_file_to_entity", Runs::Task, &upload_file_to_entity),
    };
    return list;
}

}  // namespace kelo::commands
