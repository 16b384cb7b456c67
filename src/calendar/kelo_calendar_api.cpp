#include "calendar/kelo_calendar_api.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <fmt/format.h>

#include "calendar/backend_events.h"
#include "json/lookup.h"
#include "json/parse.h"
#include "net/http_status.h"
#include "net/url.h"
#include "text/control_chars.h"
#include "text/redact.h"

namespace kelo::calendar {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kJobsPath = "/events/jobs/";
// The most of a back-end text (a refusal's message, a job's reason) that an
// error text quotes.
constexpr std::size_t kQuotedMax = 500;

const std::string kJobTimeout = "O Kelo não confirmou a gravação do evento a tempo.";
const std::string kNoCreatedId = "O Kelo não devolveu o id do evento criado.";
const std::string kNoEventId = "O Kelo devolveu um evento sem id.";
const std::string kTooManyKeloEvents = "O Kelo tem eventos demais para sincronizar de uma vez (mais de 10000).";
const std::string kNoReason = "sem motivo";

std::string kelo_unreachable(std::string_view why) { return fmt::format("Não consegui falar com o Kelo ({}).", why); }

std::string backend_words(std::string_view backend_text) { return text::redact_body(backend_text, kQuotedMax); }

using kelo::json::dump_compact;
using kelo::json::member;

// An id as one path segment; none for an id that would not name one.
std::optional<std::string> kelo_id_segment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return std::nullopt;
    return text::percent_encode_segment(id);
}

std::string refused_event_id() { return kelo_unreachable("id de evento inválido: vazio, \".\" ou \"..\""); }

// The number of pages a listing page announces; none when it gives no
// readable count.
std::optional<std::uint64_t> page_count(const Json& answer) {
    const Json* pagination = member(answer, "pagination");
    const Json* pages = pagination ? member(*pagination, "qty_of_pages") : nullptr;
    if (!pages || !pages->is_number_integer()) return std::nullopt;
    if (pages->is_number_unsigned()) return pages->get<std::uint64_t>();
    auto n = pages->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// Why a job failed: its first structured error's message, else its first
// error, when that is a string.
std::string job_failure(const Json& status) {
    static const Json::json_pointer structured("/structured_errors/0/message");
    static const Json::json_pointer plain("/errors/0");
    const Json* reason = nullptr;
    if (status.contains(structured))
        reason = &status.at(structured);
    else if (status.contains(plain))
        reason = &status.at(plain);
    std::string why = reason && reason->is_string() ? backend_words(reason->get_ref<const std::string&>()) : kNoReason;
    return fmt::format("O Kelo recusou o evento: {}", why);
}

bool job_succeeded(std::string_view status) { return status == "done" || status == "success" || status == "completed"; }

bool job_failed(std::string_view status) { return status == "error" || status == "failed"; }

}  // namespace

KeloCalendarApi::KeloCalendarApi(std::string_view base_url, std::string token, std::optional<std::string> locale,
                                 KeloCalendarLimits limits, CancelPtr cancel)
    : base_url_(net::without_trailing_slashes(base_url)),
      token_(std::move(token)),
      locale_(std::move(locale)),
      limits_(limits),
      cancel_(std::move(cancel)),
      http_(net::HttpClientOptions{.default_total_timeout = limits.request_timeout}) {}

KeloCalendarApi kelo_calendar_api_new(std::string_view base_url, std::string token, std::optional<std::string> locale) {
    return KeloCalendarApi(base_url, std::move(token), std::move(locale));
}

std::expected<Json, std::string> KeloCalendarApi::request(std::string_view method, const std::string& path,
                                                          const text::FormPairs& query, const Json* body) const {
    // The token travels only where it cannot be read on the way.
    if (!net::is_secure_url(base_url_))
        return std::unexpected(kelo_unreachable("o endereço do Kelo precisa usar https"));
    if (text::has_control_character(token_) || (locale_ && text::has_control_character(*locale_)))
        return std::unexpected(kelo_unreachable("o token ou o idioma contém caracteres de controle"));

    net::HttpRequest req;
    req.method = std::string(method);
    req.url = text::append_query(base_url_ + path, query);
    req.headers.add("Authorization", "Bearer " + token_);
    if (locale_) req.headers.add("Accept-Language", *locale_);
    if (body) {
        req.headers.add("Content-Type", "application/json");
        req.body = dump_compact(*body);
    }
    req.total_timeout = limits_.request_timeout;
    req.max_redirects = 0;
    req.cancel = cancel_;

    auto response = http_.send(req);
    if (!response) return std::unexpected(kelo_unreachable(response.error().message));
    // A body that is not one JSON value reads as null: an empty answer.
    Json parsed = kelo::json::parse(response->text()).value_or(Json());
    if (net::is_success(response->status)) return parsed;
    if (const std::string* message = kelo::json::string_member(parsed, "message"); message && !message->empty())
        return std::unexpected(fmt::format("O Kelo recusou: {}", backend_words(*message)));
    return std::unexpected(
        fmt::format("O Kelo respondeu {} {}.", response->status, net::reason_phrase(response->status)));
}

std::expected<std::vector<KeloEvent>, std::string> KeloCalendarApi::list_events(const Json& filter, bool trash) const {
    std::vector<KeloEvent> events;
    const std::string query = dump_compact(filter);
    for (int page = 0; page < kMaxPages; ++page) {
        text::FormPairs pairs{
            {"qty_docs_page", std::to_string(kPageSize)}, {"current_page", std::to_string(page)}, {"query", query}};
        if (trash) pairs.emplace_back("is_trash", "true");
        auto answer = request("GET", std::string(kEventsPath), pairs, nullptr);
        if (!answer) return std::unexpected(std::move(answer.error()));

        std::size_t received = 0;
        if (const Json* docs = member(*answer, "docs"); docs && docs->is_array()) {
            received = docs->size();
            for (const Json& doc : *docs) {
                if (auto ev = parse_backend_event(doc)) events.push_back(std::move(*ev));
            }
        }
        // A full page may be followed by more: without a readable count the
        // next page is read, since a listing taken for complete lets the sync
        // count every event it left out as deleted.
        const auto pages = page_count(*answer);
        bool more = received >= kPageSize && (!pages || static_cast<std::uint64_t>(page) + 1 < *pages);
        if (!more) return events;
    }
    // Handing on the first pages alone would let the sync move its mark past
    // events it never saw.
    return std::unexpected(kTooManyKeloEvents);
}

std::expected<std::vector<std::string>, std::string> KeloCalendarApi::wait_job(const Json& answer) const {
    const Json* job = member(answer, "job_id");
    if (!job || !job->is_string()) return std::vector<std::string>{};
    auto segment = kelo_id_segment(job->get_ref<const std::string&>());
    if (!segment) return std::unexpected(kelo_unreachable("id de tarefa inválido: vazio, \".\" ou \"..\""));
    const std::string path = std::string(kJobsPath) + *segment;

    for (int attempt = 0; attempt < kMaxJobPolls; ++attempt) {
        if (!cancel_) {
            std::this_thread::sleep_for(limits_.poll_interval);
        } else if (!cancel_->sleep_for(limits_.poll_interval)) {
            return std::unexpected(kelo_unreachable("requisição cancelada"));
        }
        auto status = request("GET", path, {}, nullptr);
        if (!status) continue;  // a failed poll only uses up its attempt
        const Json* word = member(*status, "status");
        if (!word || !word->is_string()) continue;
        const auto& text = word->get_ref<const std::string&>();
        if (job_failed(text)) return std::unexpected(job_failure(*status));
        if (!job_succeeded(text)) continue;
        std::vector<std::string> ids;
        if (const Json* docs = member(*status, "doc_ids"); docs && docs->is_array()) {
            for (const Json& id : *docs) {
                if (id.is_string()) ids.push_back(id.get<std::string>());
            }
        }
        return ids;
    }
    return std::unexpected(kJobTimeout);
}

std::expected<KeloEvent, std::string> KeloCalendarApi::fetch_event(const std::string& id) const {
    auto segment = kelo_id_segment(id);
    if (!segment) return std::unexpected(refused_event_id());
    auto answer = request("GET", std::string(kEventsPath) + "/" + *segment, {}, nullptr);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const Json* result = member(*answer, "result");
    auto ev = parse_backend_event(result ? *result : *answer);
    if (!ev) return std::unexpected(kNoEventId);
    return std::move(*ev);
}

std::expected<std::vector<KeloEvent>, std::string> KeloCalendarApi::changed_since(const std::string& mark) const {
    Json filter = Json::object();
    if (!mark.empty()) filter["register_update_date"]["$gt"]["$date"] = mark;
    return list_events(filter, false);
}

std::expected<KeloEventsByIds, std::string> KeloCalendarApi::events_by_ids(const std::vector<std::string>& ids) const {
    KeloEventsByIds found;
    for (std::size_t first = 0; first < ids.size(); first += kIdBatch) {
        Json batch = Json::array();
        for (std::size_t i = first; i < ids.size() && i < first + kIdBatch; ++i) batch.push_back(ids[i]);
        Json filter;
        filter["_id"]["$in"] = std::move(batch);
        auto live = list_events(filter, false);
        if (!live) return std::unexpected(std::move(live.error()));
        std::ranges::move(*live, std::back_inserter(found.live));
        auto trashed = list_events(filter, true);
        if (!trashed) return std::unexpected(std::move(trashed.error()));
        for (auto& ev : *trashed) found.trashed_ids.push_back(std::move(ev.id));
    }
    return found;
}

std::expected<KeloEvent, std::string> KeloCalendarApi::create_event(const std::string& name, const Json& event) const {
    Json body = backend_event_body(name, event);
    auto answer = request("POST", std::string(kEventsPath), {}, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto ids = wait_job(*answer);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (ids->empty() || ids->front().empty()) return std::unexpected(kNoCreatedId);
    return fetch_event(ids->front());
}

std::expected<KeloEvent, std::string> KeloCalendarApi::update_event(const std::string& id, const std::string& name,
                                                                    const Json& event) const {
    auto segment = kelo_id_segment(id);
    if (!segment) return std::unexpected(refused_event_id());
    Json body = backend_event_body(name, event);
    body["_id"] = id;
    auto answer = request("PATCH", std::string(kEventsPath) + "/" + *segment, {}, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (auto done = wait_job(*answer); !done) return std::unexpected(std::move(done.error()));
    return fetch_event(id);
}

std::expected<void, std::string> KeloCalendarApi::delete_event(const std::string& id) const {
    auto segment = kelo_id_segment(id);
    if (!segment) return std::unexpected(refused_event_id());
    Json body = Json::object();
    body["_id"] = id;
    body["is_trash"] = true;
    auto answer = request("PATCH", std::string(kEventsPath) + "/" + *segment, {}, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (auto done = wait_job(*answer); !done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace kelo::calendar
