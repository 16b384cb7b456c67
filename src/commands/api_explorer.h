#pragma once
// The back-end commands that build requests of their own: the generic API
// request of the API explorer and the tenant locations search, the file
// uploads and the deletion in the back end's file store, and the file
// downloads. Each takes only the base URL, the bearer token and (for the
// generic request) the locale from the RestClient, builds a fresh HTTP
// client with its own time limits, and sends the token only to the back
// end's own origin.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/explorer_request.h"
#include "api/file_store.h"
#include "commands/command.h"
#include "core/result.h"
#include "model/api_results.h"

namespace kelo::fw {
class App;
}
namespace kelo::api {
class RestClient;
struct BackendTarget;
}  // namespace kelo::api

namespace kelo::commands {

// The time limits of these commands; tests make them short.
struct ApiLimits {
    api::RequestLimits request;  // api_request, tenant_locations
    std::chrono::milliseconds upload{std::chrono::seconds(300)};
    std::chrono::milliseconds remove{std::chrono::seconds(60)};
    std::chrono::milliseconds download{std::chrono::seconds(120)};
};

// The API explorer's request (api/explorer_request.h).
Result<model::ApiExplorerResponse> api_request(const api::RequestOptions& options, api::RestClient& client,
                                               const ApiLimits& limits = {});

// Opens a session of the company `database_name` for the signed-in user
// (POST /me/session) and lists that company's locations with its token
// (GET /locations with `query`, an object of texts); the managed client is
// only read.
Result<model::ApiExplorerResponse> tenant_locations(const std::string& database_name, const nlohmann::json& query,
                                                    api::RestClient& client, const ApiLimits& limits = {});

// POST /{collection}/gridfs with the file as multipart body; the result is
// {"file_id": 24 hexadecimal digits}.
Result<api::CollectionUploadResponse> upload_file_to_collection(const std::string& collection,
                                                                const std::string& filename,
                                                                const std::optional<std::string>& content_type,
                                                                std::vector<std::uint8_t> bytes,
                                                                api::RestClient& client, const ApiLimits& limits = {});

// POST /{collection}/{docId}/gridfs/{fileKey}; the result is {"key",
// "file_id", "ok"}. An answer with ok false is an error.
Result<api::EntityUploadResponse> upload_file_to_entity(const std::string& collection, const std::string& doc_id,
                                                        const std::string& file_key, const std::string& filename,
                                                        const std::optional<std::string>& content_type,
                                                        std::vector<std::uint8_t> bytes, api::RestClient& client,
                                                        const ApiLimits& limits = {});

// DELETE /{collection}/{docId}/gridfs/{fileKey}.
Result<void> delete_file_from_entity(const std::string& collection, const std::string& doc_id,
                                     const std::string& file_key, api::RestClient& client,
                                     const ApiLimits& limits = {});

// The file at `url` (api/file_download.h); the page receives a Uint8Array.
Result<Bytes> fetch_file_bytes(const std::string& url, api::RestClient& client, const ApiLimits& limits = {});

// Saves the file at `path`, which must be a path the user chose in a save
// dialog of this run; the file is replaced whole only once the download is
// complete. The result is the number of bytes written.
Result<std::uint64_t> download_file_to_path(const std::string& url, const std::string& path, api::RestClient& client,
                                            fw::App& app, const ApiLimits& limits = {});

// The refusal of a path the user did not choose.
extern const char* const kPathNotChosen;

}  // namespace kelo::commands
