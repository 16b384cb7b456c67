#include "calendar/google_calendar_client.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "json/lookup.h"
#include "json/parse.h"
#include "net/http_status.h"
#include "net/url.h"
#include "text/control_chars.h"

namespace kelo::calendar {

const std::string* json_string(const nlohmann::json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

std::string json_text(const nlohmann::json& v, std::string_view key) {
    const auto* s = json_string(v, key);
    return s ? *s : std::string();
}

namespace {

constexpr std::chrono::seconds kRequestLimit{30};
constexpr std::size_t kMaxBodyDepth = 128;

const char* const kInsecureUrl = "O endereço do Google Agenda não usa https; o token de acesso não foi enviado.";
const char* const kBadToken = "O token de acesso do Google Agenda tem caracteres inválidos; nada foi enviado.";
const char* const kForbidden =
    "O Google recusou o acesso à agenda. Confira se a Calendar API está ativa e se você marcou as permissões ao "
    "conectar.";

CalSourceError unreachable(std::string_view detail) {
    return CalSourceError::other_error(fmt::format("Não consegui falar com o Google Agenda ({}).", detail));
}

// The body as one JSON value, or null when it is empty or not JSON.
nlohmann::json body_value(std::string_view text) {
    auto v = json::parse(text, kMaxBodyDepth);
    return v ? std::move(*v) : nlohmann::json();
}

CalSourceError status_error(long status, std::string_view text) {
    switch (status) {
        case 401: return {CalSourceError::Kind::Unauthorized, {}};
        case 404: return {CalSourceError::Kind::NotFound, {}};
        case 410: return {CalSourceError::Kind::SyncReset, {}};
        case 403: return CalSourceError::other_error(kForbidden);
        default: break;
    }
    // The member at "/error/message" when it is a string.
    std::string message;
    if (auto v = json::parse(text, kMaxBodyDepth); v && v->is_object()) {
        auto error = v->find("error");
        if (error != v->end()) message = json_text(*error, "message");
    }
    CalSourceError error =
        CalSourceError::other_error(fmt::format("O Google Agenda respondeu {} {}{}{}.", status,
                                                net::reason_phrase(status), message.empty() ? "" : ": ", message));
    error.precondition_failed = status == 412;
    return error;
}

}  // namespace

GoogleCalendarClient google_calendar_api_new(std::string_view base_url) {
    net::HttpClientOptions options;
    options.default_total_timeout = kRequestLimit;
    return {std::string(net::without_trailing_slashes(base_url)), net::HttpClient(options)};
}

std::expected<nlohmann::json, CalSourceError> google_calendar_request(
    const GoogleCalendarClient& client, std::string_view token, std::string_view method, std::string_view path,
    const text::FormPairs& query, const nlohmann::json* body, std::string_view if_match) {
    std::string url = client.base_url + std::string(path);
    if (!net::is_secure_url(url)) return std::unexpected(CalSourceError::other_error(kInsecureUrl));
    if (text::has_control_character(token)) return std::unexpected(CalSourceError::other_error(kBadToken));

    net::HttpRequest req;
    req.method = std::string(method);
    req.url = text::append_query(url, query);
    req.headers.add("Authorization", "Bearer " + std::string(token));
    if (body) {
        req.body = kelo::json::dump_compact(*body);
        req.headers.add("Content-Type", "application/json");
    }
    if (!if_match.empty()) req.headers.add("If-Match", std::string(if_match));
    req.total_timeout = kRequestLimit;
    req.max_redirects = 0;

    auto res = client.http.send(req);
    if (!res) {
        // A response whose body could not be read: an error status is still
        // mapped (with an empty body), a success is no success.
        if (res.error().status != 0 && !net::is_success(res.error().status))
            return std::unexpected(status_error(res.error().status, {}));
        return std::unexpected(unreachable(res.error().message));
    }
    std::string text = res->text();
    if (!net::is_success(res->status)) return std::unexpected(status_error(res->status, text));
    return body_value(text);
}

std::expected<GooglePages, CalSourceError> google_pages(const GoogleCalendarClient& client, std::string_view token,
                                                        std::string_view path, const text::FormPairs& query) {
    GooglePages pages;
    std::optional<std::string> page_token;
    for (std::size_t count = 0; count < kGooglePageLimit; ++count) {
        text::FormPairs q = query;
        if (page_token) q.emplace_back("pageToken", *page_token);
        auto page = google_calendar_request(client, token, "GET", path, q);
        if (!page) return std::unexpected(std::move(page.error()));
        if (!page->is_object()) pages.unreadable = true;
        if (auto items = page->find("items"); items != page->end() && items->is_array()) {
            for (auto& item : *items) pages.items.push_back(std::move(item));
        }
        const std::string* next = json_string(*page, "nextPageToken");
        pages.cut = next != nullptr;
        if (next) page_token = *next;
        pages.last_page = std::move(*page);
        if (!pages.cut) break;
    }
    return pages;
}

std::expected<std::vector<nlohmann::json>, CalSourceError> google_paged_get(const GoogleCalendarClient& client,
                                                                            std::string_view token,
                                                                            std::string_view path,
                                                                            const text::FormPairs& query) {
    auto pages = google_pages(client, token, path, query);
    if (!pages) return std::unexpected(std::move(pages.error()));
    return std::move(pages->items);
}

CalendarListEntry read_calendar_list_entry(const nlohmann::json& item) {
    CalendarListEntry entry;
    entry.id = json_text(item, "id");
    entry.name = json_text(item, "summaryOverride");
    if (entry.name.empty()) entry.name = json_text(item, "summary");
    entry.color = json_text(item, "backgroundColor");
    entry.access_role = json_text(item, "accessRole");
    return entry;
}

std::expected<std::vector<CalendarListEntry>, CalSourceError> list_google_calendars(const GoogleCalendarClient& client,
                                                                                    std::string_view token) {
    auto items = google_paged_get(client, token, "/users/me/calendarList", {{"maxResults", "250"}});
    if (!items) return std::unexpected(std::move(items.error()));
    std::vector<CalendarListEntry> entries;
    for (const auto& item : *items) {
        if (item.is_object()) {
            auto deleted = item.find("deleted");
            if (deleted != item.end() && deleted->is_boolean() && deleted->get<bool>()) continue;
        }
        entries.push_back(read_calendar_list_entry(item));
    }
    return entries;
}

}  // namespace kelo::calendar
