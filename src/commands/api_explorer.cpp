#include "commands/api_explorer.h"

#include <glib.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "api/backend_target.h"
#include "api/backend_url.h"
#include "api/file_store.h"
#include "api/rest_client.h"
#include "core/log.h"
#include "framework/app.h"
#include "framework/dialogs.h"
#include "json/errors.h"
#include "json/json.h"
#include "model/unicode_space.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "platform/atomic_file.h"
#include "text/ascii.h"
#include "text/percent.h"
#include "text/redact.h"
#include "text/utf8.h"

namespace kelo::commands {

const char* const kPathMustStartWithSlash = "O caminho da requisição deve começar com \"/\".";
const char* const kForeignOrigin = "A requisição foi recusada: o endereço não é o do servidor configurado.";
const char* const kInsecureFileUrl =
    "Endereço do arquivo recusado: use um endereço https:// (http:// só para um servidor neste computador).";
const char* const kPathNotChosen = "Escolha onde salvar o arquivo na janela de salvar antes de baixá-lo.";

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kInvalidCollection = "Coleção inválida para enviar o arquivo.";
constexpr const char* kInvalidNameOrType = "Nome ou tipo do arquivo inválido.";
constexpr const char* kInvalidFileId = "O servidor não retornou um identificador de arquivo válido.";
constexpr const char* kUploadNotConfirmed = "O servidor não confirmou o envio do arquivo.";
constexpr const char* kInvalidCompanySession = "A empresa de destino não retornou uma sessão válida.";
constexpr const char* kNoDestinationCompany = "Escolha a empresa de destino antes de buscar os locais.";
constexpr std::string_view kOctetStream = "application/octet-stream";

bool has_cr_or_lf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// ------------------------------------------------------------ RequestOptions

constexpr std::string_view kRequestOptions = "struct RequestOptions";

Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return fail(kelo::json::invalid_type(kelo::json::describe(v), "a string"));
    return v.get<std::string>();
}

Result<std::map<std::string, std::string>> read_text_map(const Json& v) {
    if (!v.is_object()) return fail(kelo::json::invalid_type(kelo::json::describe(v), "a map"));
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto value = read_text(it.value());
        if (!value) return fail(std::move(value.error()));
        out.emplace(it.key(), std::move(*value));
    }
    return out;
}

Result<std::optional<std::string>> read_optional_text(const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    auto t = read_text(v);
    if (!t) return fail(std::move(t.error()));
    return std::optional<std::string>(std::move(*t));
}

// Reads one field's value into `out` with `reader`; a null `v` is a field
// left out: an error when `required`, else `out` keeps its default.
template <class T, class Reader>
bool read_field(const Json* v, const char* key, bool required, T& out, Reader reader, std::string& err) {
    if (!v) {
        if (required) err = kelo::json::missing_field(key);
        return !required;
    }
    auto r = reader(*v);
    if (!r) {
        err = std::move(r.error());
        return false;
    }
    out = std::move(*r);
    return true;
}

// The five fields from their values, in order; a null pointer is a field
// left out.
Result<RequestOptions> read_fields(const Json* method, const Json* path, const Json* query, const Json* headers,
                                   const Json* body) {
    RequestOptions o;
    std::string err;
    bool ok = read_field(method, "method", true, o.method, read_text, err) &&
              read_field(path, "path", true, o.path, read_text, err) &&
              read_field(query, "query", false, o.query, read_text_map, err) &&
              read_field(headers, "headers", false, o.headers, read_text_map, err) &&
              read_field(body, "body", false, o.body, read_optional_text, err);
    if (!ok) return fail(std::move(err));
    return o;
}

// ------------------------------------------------------------ HTTP details

// The method upper-cased (full Unicode upper-casing), or nothing when the
// result is not an HTTP method token.
std::optional<std::string> http_method(std::string_view method) {
    std::string upper;
    if (std::all_of(method.begin(), method.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        upper.assign(method);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else {
        if (!text::is_valid_utf8(method)) return std::nullopt;
        gchar* u = g_utf8_strup(method.data(), static_cast<gssize>(method.size()));
        upper = u;
        g_free(u);
    }
    if (upper.empty() || !std::all_of(upper.begin(), upper.end(), text::is_http_token_char)) return std::nullopt;
    return upper;
}

// Only visible ASCII and tabs.
bool is_visible_ascii(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// The number of an x-storage-warning header ("85", "85%", " 90 %", "+7").
std::optional<std::uint32_t> storage_warning(const net::Headers& headers) {
    auto v = headers.get("x-storage-warning");
    if (!v || !is_visible_ascii(*v)) return std::nullopt;
    std::string_view s = *v;
    while (s.ends_with('%')) s.remove_suffix(1);
    s = model::trim_unicode_space(s);
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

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
    std::string_view base = api::without_trailing_slashes(base_url);
    if (url.starts_with("https://") || url.starts_with("http://")) {
        if (url.starts_with("http://") && !api::is_secure_url(url)) return fail(kInsecureFileUrl);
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

Result<RequestOptions> read_request_options(const Json& v) {
    auto at = [&](std::size_t i) { return i < v.size() ? &v[i] : nullptr; };
    if (v.is_array()) {
        const std::string expectation = kelo::json::struct_length_expectation("RequestOptions", 5);
        if (v.size() < 2) return fail(kelo::json::invalid_length(v.size(), expectation));
        if (v.size() > 5) return fail(kelo::json::invalid_length(v.size(), kelo::json::kFewerElements));
        return read_fields(at(0), at(1), at(2), at(3), at(4));
    }
    if (!v.is_object()) return fail(kelo::json::invalid_type(kelo::json::describe(v), kRequestOptions));
    auto key = [&](const char* k) {
        auto it = v.find(k);
        return it == v.end() ? nullptr : &*it;
    };
    return read_fields(key("method"), key("path"), key("query"), key("headers"), key("body"));
}

Result<model::ApiExplorerResponse> execute_api_request(const api::BackendTarget& target, RequestOptions options,
                                                       const ApiLimits& limits) {
    // The path stays under the base URL: a path without its leading "/"
    // ("@host/x", ".evil.com/x") would change the host the token goes to.
    if (!options.path.starts_with('/')) return fail(kPathMustStartWithSlash);
    std::string url = std::string(api::without_trailing_slashes(target.base_url)) + options.path;
    auto base_origin = net::url_origin(target.base_url);
    if (auto origin = net::url_origin(url); origin && origin != base_origin) return fail(kForeignOrigin);

    auto method = http_method(options.method);
    if (!method) return fail("Metodo invalido: invalid HTTP method");

    net::HttpRequest req;
    req.method = *method;
    req.url = text::append_query(url, text::FormPairs(options.query.begin(), options.query.end()));
    req.total_timeout = limits.request_total;
    req.connect_timeout = limits.request_connect;
    if (target.token) req.headers.add("Authorization", "Bearer " + *target.token);
    if (!options.headers.contains("Accept-Language") && target.locale)
        req.headers.add("Accept-Language", *target.locale);
    for (auto& [name, value] : options.headers) req.headers.add(name, value);
    bool writing = *method == "POST" || *method == "PUT" || *method == "PATCH";
    if (options.body && !model::trim_unicode_space(*options.body).empty()) {
        req.headers.add("Content-Type", "application/json");
        req.body = std::move(*options.body);
    } else if (writing) {
        req.headers.add("Content-Type", "application/json");
        req.body = "{}";
    }

    const std::string shown = text::url_for_log(url);
    logf("[api_request] {} {}", options.method, shown);
    const auto start = Clock::now();
    std::optional<Clock::time_point> head_at;
    req.on_head = [&](long, const net::Headers&) {
        head_at = Clock::now();
        return true;
    };
    net::HttpClient client;
    auto resp = client.send(req);
    if (!resp) {
        logf("[api_request] FAIL {} {} \u2192 {}", options.method, shown, resp.error().message);
        if (resp.error().status == 0) return fail(fmt::format("Request failed: {}", resp.error().message));
        return fail(fmt::format("Read failed: {}", resp.error().message));
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(head_at.value_or(Clock::now()) - start);

    model::ApiExplorerResponse out;
    out.status = static_cast<std::uint16_t>(resp->status);
    out.ok = net::is_success(resp->status);
    out.duration_ms = static_cast<std::uint64_t>(elapsed.count());
    logf("[api_request] {} {} \u2192 {} {} ({}ms)", options.method, shown, resp->status,
         net::reason_phrase(resp->status), out.duration_ms);
    auto content_type = resp->headers.get("content-type");
    if (content_type && is_visible_ascii(*content_type)) out.content_type = *content_type;
    out.storage_warning = storage_warning(resp->headers);
    out.body = resp->text();
    return out;
}

Result<model::ApiExplorerResponse> execute_api_request(const api::RestClient& client, RequestOptions options,
                                                       const ApiLimits& limits) {
    return execute_api_request(api::BackendTarget::of(client), std::move(options), limits);
}

Result<nlohmann::ordered_json> api_request(const RequestOptions& options, api::RestClient& client,
                                           const ApiLimits& limits) {
    auto r = execute_api_request(client, options, limits);
    if (!r) return fail(std::move(r.error()));
    return model::api_explorer_response_to_json(*r);
}

// ------------------------------------------------------------ tenant_locations

Result<nlohmann::ordered_json> tenant_locations(const std::string& database_name, const Json& query,
                                                api::RestClient& client, const ApiLimits& limits) {
    std::string_view name = model::trim_unicode_space(database_name);
    if (name.empty()) return fail(kNoDestinationCompany);
    RequestOptions locations{"GET", "/locations", {}, {}, std::nullopt};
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
    RequestOptions session{
        "POST", "/me/session", {}, {}, session_body.dump(-1, ' ', false, Json::error_handler_t::replace)};
    auto answer = execute_api_request(target, std::move(session), limits);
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

    auto listed = execute_api_request(target, std::move(locations), limits);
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
