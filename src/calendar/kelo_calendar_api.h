#pragma once
// The back end's calendar events over its REST API: the KeloEventStore of a
// sync run, built from the back end's base URL, the user's bearer token and
// the interface locale.
//
//   GET   /events?qty_docs_page=200&current_page=N&query={filter}[&is_trash=true]
//   GET   /events/{id}          {"result": document}, or the document itself
//   POST  /events               create  -> {"job_id"}
//   PATCH /events/{id}          update, or {"_id", "is_trash": true} -> {"job_id"}
//   GET   /events/jobs/{job}    {"status", "doc_ids", "structured_errors", "errors"}
//
// Every write is a job: the client polls it (at most kMaxJobPolls times,
// poll_interval apart, each poll within the request limit, so a job that
// never finishes ends the wait after at most 40 x 20.5 s) and then reads the
// written event back. A listing reads pages of 200 documents, at most 50.
//
// The safe forms of every request: the token goes only to an https base URL
// or to http on a loopback host; ids are percent-encoded as one path segment
// and an empty, "." or ".." id is refused before anything is sent; a token or
// locale with a control character is refused; redirects are not followed;
// a message of the back end quoted in an error text is redacted and cut.
//
// Every operation blocks (it is called from a worker task) and fails with one
// Portuguese text for the user.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "calendar/sources.h"
#include "core/cancel.h"
#include "net/http_client.h"
#include "text/percent.h"

namespace kelo::calendar {

// The waits of a KeloCalendarApi; tests make them short.
struct KeloCalendarLimits {
    std::chrono::milliseconds request_timeout{std::chrono::seconds(20)};  // each request, whole
    std::chrono::milliseconds poll_interval{500};                         // before each job poll
};

class KeloCalendarApi final : public KeloEventStore {
public:
    static constexpr int kMaxJobPolls = 40;
    static constexpr std::size_t kPageSize = 200;
    static constexpr int kMaxPages = 50;
    static constexpr std::size_t kIdBatch = 100;

    // Trailing "/" of `base_url` are dropped; never fails. Once `cancel`
    // fires, every request and job wait ends at once.
    KeloCalendarApi(std::string_view base_url, std::string token, std::optional<std::string> locale,
                    KeloCalendarLimits limits = {}, CancelPtr cancel = nullptr);

    std::expected<std::vector<KeloEvent>, std::string> changed_since(const std::string& mark) const override;
    // Batches of kIdBatch ids, each listed live and then in the trash.
    std::expected<KeloEventsByIds, std::string> events_by_ids(const std::vector<std::string>& ids) const override;
    std::expected<KeloEvent, std::string> create_event(const std::string& name,
                                                       const nlohmann::json& event) const override;
    std::expected<KeloEvent, std::string> update_event(const std::string& id, const std::string& name,
                                                       const nlohmann::json& event) const override;
    std::expected<void, std::string> delete_event(const std::string& id) const override;

private:
    std::expected<nlohmann::json, std::string> request(std::string_view method, const std::string& path,
                                                       const text::FormPairs& query, const nlohmann::json* body) const;
    std::expected<std::vector<KeloEvent>, std::string> list_events(const nlohmann::json& filter, bool trash) const;
    std::expected<std::vector<std::string>, std::string> wait_job(const nlohmann::json& answer) const;
    std::expected<KeloEvent, std::string> fetch_event(const std::string& id) const;

    std::string base_url_;
    std::string token_;
    std::optional<std::string> locale_;
    KeloCalendarLimits limits_;
    CancelPtr cancel_;
    net::HttpClient http_;
};

// The store of one sync run.
KeloCalendarApi kelo_calendar_api_new(std::string_view base_url, std::string token, std::optional<std::string> locale);

}  // namespace kelo::calendar
