#pragma once
// The back end's file store ("gridfs" endpoints): uploading a file into a
// collection or under a file key of one document, and deleting it again.
// Each call builds its own request with one overall time limit and sends
// only the bearer token of the target (no other default header).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/backend_target.h"
#include "core/result.h"
#include "json/schema.h"

namespace kelo::api {

// The answer to a collection upload.
struct CollectionUploadResponse {
    std::string file_id;
};

// The answer to an upload into a document.
struct EntityUploadResponse {
    std::string key;
    std::string file_id;
    bool ok = false;
};

constexpr auto json_record(json::Tag<CollectionUploadResponse>) {
    using R = CollectionUploadResponse;
    return json::record<R>("CollectionUploadResponse", json::field("file_id", &R::file_id));
}

constexpr auto json_record(json::Tag<EntityUploadResponse>) {
    using R = EntityUploadResponse;
    return json::record<R>("EntityUploadResponse", json::field("key", &R::key), json::field("file_id", &R::file_id),
                           json::field("ok", &R::ok));
}

struct FileStoreLimits {
    std::chrono::milliseconds upload{std::chrono::seconds(300)};
    std::chrono::milliseconds remove{std::chrono::seconds(60)};
};

// "{base without trailing '/'}/{collection}/gridfs", and with a document
// "/{collection}/{docId}/gridfs/{fileKey}"; every id is one encoded path
// segment.
std::string collection_files_url(std::string_view base_url, std::string_view collection);
std::string entity_file_url(std::string_view base_url, std::string_view collection, std::string_view doc_id,
                            std::string_view file_key);

// The answer to a file-store request: its status and its body as text (an
// unreadable body counts as empty).
struct FileStoreAnswer {
    long status = 0;
    std::string body;
};

// POSTs `content` as the multipart body of the part "file" to `url`. The
// content is sent from where it is (between the part's head and tail) and
// released when the call returns.
// Failures: "Request failed: {}" when no answer came; "{status} — {body}"
// for a status outside 200-299.
Result<FileStoreAnswer> post_file(const BackendTarget& target, const std::string& url, std::string_view filename,
                                  std::string_view content_type, std::vector<std::uint8_t> content,
                                  std::chrono::milliseconds limit);

// DELETE `url`. `on_answer` sees every answer (for diagnostics) before its
// status is judged; failures as post_file().
Result<FileStoreAnswer> delete_file(const BackendTarget& target, const std::string& url,
                                    std::chrono::milliseconds limit,
                                    const std::function<void(const FileStoreAnswer&)>& on_answer = {});

// delete_file of the file `file_key` of the document `doc_id`, the request
// and its answer logged (the body redacted).
Result<void> delete_entity_file(const BackendTarget& target, std::string_view collection, std::string_view doc_id,
                                std::string_view file_key, std::chrono::milliseconds limit);

// The answer records read from the body: "Parse failed: {} — body: {}" with
// the reader's error and the whole body.
Result<CollectionUploadResponse> read_collection_upload(const FileStoreAnswer& answer);
Result<EntityUploadResponse> read_entity_upload(const FileStoreAnswer& answer);

// The uploads of the file commands: the arguments are checked first, then
// the file goes out by post_file and the answer's record is read.
// A collection upload takes a collection of ASCII letters, digits, '-' and
// '_' and a file name that is not blank, and its answer's file id must be
// 24 hexadecimal digits. An entity upload answered with ok false is an
// error. Both refuse a content type with a line break (it would add headers
// of its own to the part) and send "application/octet-stream" when none is
// given.
Result<CollectionUploadResponse> upload_to_collection(const BackendTarget& target, std::string_view collection,
                                                      std::string_view filename,
                                                      const std::optional<std::string>& content_type,
                                                      std::vector<std::uint8_t> content,
                                                      std::chrono::milliseconds limit);
Result<EntityUploadResponse> upload_to_entity(const BackendTarget& target, std::string_view collection,
                                              std::string_view doc_id, std::string_view file_key,
                                              std::string_view filename, const std::optional<std::string>& content_type,
                                              std::vector<std::uint8_t> content, std::chrono::milliseconds limit);

// The refusal texts of the uploads.
extern const char* const kInvalidCollection;
extern const char* const kInvalidNameOrType;
extern const char* const kInvalidFileId;
extern const char* const kUploadNotConfirmed;

}  // namespace kelo::api
