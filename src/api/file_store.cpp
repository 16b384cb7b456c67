#include "api/file_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/multipart.h"
#include "core/log.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/url.h"
#include "text/percent.h"
#include "text/redact.h"
#include "text/unicode_space.h"

namespace kelo::api {

const char* const kInvalidCollection = "Coleção inválida para enviar o arquivo.";
const char* const kInvalidNameOrType = "Nome ou tipo do arquivo inválido.";
const char* const kInvalidFileId = "O servidor não retornou um identificador de arquivo válido.";
const char* const kUploadNotConfirmed = "O servidor não confirmou o envio do arquivo.";

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

bool has_cr_or_lf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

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

std::string_view type_or_default(const std::optional<std::string>& content_type) {
    return content_type ? std::string_view(*content_type) : kOctetStream;
}

void authorize(net::HttpRequest& req, const BackendTarget& target) {
    if (target.token) req.headers.add("Authorization", "Bearer " + *target.token);
}

Result<FileStoreAnswer> exchange(const net::HttpRequest& req) {
    net::HttpClient client;
    auto resp = client.send(req);
    if (!resp) {
        if (resp.error().status == 0) return fail(fmt::format("Request failed: {}", resp.error().message));
        // The body broke off: it counts as empty.
        return FileStoreAnswer{resp.error().status, {}};
    }
    return FileStoreAnswer{resp->status, resp->text()};
}

Result<FileStoreAnswer> judged(Result<FileStoreAnswer> answer) {
    if (answer && !net::is_success(answer->status))
        return fail(fmt::format("{} \u2014 {}", answer->status, answer->body));
    return answer;
}

template <class T>
Result<T> read_record(const FileStoreAnswer& answer) {
    auto r = json::from_text<T>(answer.body);
    if (!r) return fail(fmt::format("Parse failed: {} \u2014 body: {}", r.error(), answer.body));
    return r;
}

}  // namespace

std::string collection_files_url(std::string_view base_url, std::string_view collection) {
    return fmt::format("{}/{}/gridfs", net::without_trailing_slashes(base_url),
                       text::percent_encode_segment(collection));
}

std::string entity_file_url(std::string_view base_url, std::string_view collection, std::string_view doc_id,
                            std::string_view file_key) {
    return fmt::format("{}/{}/{}/gridfs/{}", net::without_trailing_slashes(base_url),
                       text::percent_encode_segment(collection), text::percent_encode_segment(doc_id),
                       text::percent_encode_segment(file_key));
}

Result<FileStoreAnswer> post_file(const BackendTarget& target, const std::string& url, std::string_view filename,
                                  std::string_view content_type, std::vector<std::uint8_t> content,
                                  std::chrono::milliseconds limit) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.total_timeout = limit;
    // The content goes out from `content` itself, between the part's head
    // and tail: the file is held once, never joined into a body.
    auto multipart = make_upload_frame(filename, content_type, content);
    std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
    req.headers.add("Content-Type", std::move(multipart.content_type));
    req.headers.add("Content-Length",
                    std::to_string(multipart.frame.head.size() + bytes.size() + multipart.frame.tail.size()));
    req.body_pieces = {multipart.frame.head, bytes, multipart.frame.tail};
    authorize(req, target);
    return judged(exchange(req));
}

Result<FileStoreAnswer> delete_file(const BackendTarget& target, const std::string& url,
                                    std::chrono::milliseconds limit,
                                    const std::function<void(const FileStoreAnswer&)>& on_answer) {
    net::HttpRequest req;
    req.method = "DELETE";
    req.url = url;
    req.total_timeout = limit;
    authorize(req, target);
    auto answer = exchange(req);
    if (answer && on_answer) on_answer(*answer);
    return judged(std::move(answer));
}

Result<CollectionUploadResponse> read_collection_upload(const FileStoreAnswer& answer) {
    return read_record<CollectionUploadResponse>(answer);
}

Result<EntityUploadResponse> read_entity_upload(const FileStoreAnswer& answer) {
    return read_record<EntityUploadResponse>(answer);
}

Result<CollectionUploadResponse> upload_to_collection(const BackendTarget& target, std::string_view collection,
                                                      std::string_view filename,
                                                      const std::optional<std::string>& content_type,
                                                      std::vector<std::uint8_t> content,
                                                      std::chrono::milliseconds limit) {
    std::string_view type = type_or_default(content_type);
    if (!valid_collection(collection)) return fail(kInvalidCollection);
    if (text::trim_unicode_space(filename).empty() || has_cr_or_lf(type)) return fail(kInvalidNameOrType);

    auto answer =
        post_file(target, collection_files_url(target.base_url, collection), filename, type, std::move(content), limit);
    if (!answer) return fail(std::move(answer.error()));
    auto record = read_collection_upload(*answer);
    if (!record) return fail(std::move(record.error()));
    if (!valid_file_id(record->file_id)) return fail(kInvalidFileId);
    return record;
}

Result<EntityUploadResponse> upload_to_entity(const BackendTarget& target, std::string_view collection,
                                              std::string_view doc_id, std::string_view file_key,
                                              std::string_view filename, const std::optional<std::string>& content_type,
                                              std::vector<std::uint8_t> content, std::chrono::milliseconds limit) {
    std::string_view type = type_or_default(content_type);
    if (has_cr_or_lf(type)) return fail(kInvalidNameOrType);
    logf("[upload_file_to_entity] POST /{}/{}/gridfs/{} ({}, {}b)", collection, doc_id, file_key, filename,
         content.size());
    auto outcome = [&]() -> Result<EntityUploadResponse> {
        auto answer = post_file(target, entity_file_url(target.base_url, collection, doc_id, file_key), filename, type,
                                std::move(content), limit);
        if (!answer) return fail(std::move(answer.error()));
        auto record = read_entity_upload(*answer);
        if (record && !record->ok) return fail(kUploadNotConfirmed);
        return record;
    }();
    if (!outcome) {
        logf("[upload_file_to_entity] FAIL \u2192 {}", text::redact_body(outcome.error()));
        return outcome;
    }
    logf("[upload_file_to_entity] ok key={} file_id={}", outcome->key, outcome->file_id);
    return outcome;
}

Result<void> delete_entity_file(const BackendTarget& target, std::string_view collection, std::string_view doc_id,
                                std::string_view file_key, std::chrono::milliseconds limit) {
    std::string url = entity_file_url(target.base_url, collection, doc_id, file_key);
    logf("[delete_file_from_entity] DELETE {}", text::url_for_log(url));
    auto answer = delete_file(target, url, limit, [](const FileStoreAnswer& a) {
        logf("[delete_file_from_entity] response status={} body={}", a.status, text::redact_body(a.body));
    });
    if (!answer) return fail(std::move(answer.error()));
    return {};
}

}  // namespace kelo::api
