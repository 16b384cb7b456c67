#include "api/file_store.h"

#include <fmt/format.h>

#include "api/multipart.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/url.h"
#include "text/percent.h"

namespace kelo::api {
namespace {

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
    {
        auto multipart = make_upload_body(filename, content_type, content);
        std::vector<std::uint8_t>().swap(content);  // the body holds the only copy from here on
        req.headers.add("Content-Type", std::move(multipart.content_type));
        req.headers.add("Content-Length", std::to_string(multipart.body.size()));
        req.body = std::move(multipart.body);
    }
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

}  // namespace kelo::api
