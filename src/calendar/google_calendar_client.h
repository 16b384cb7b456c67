#pragma once
// The Google Calendar API (v3) client: the one shared client object, the
// single request through which every call goes, with its mapping of HTTP
// outcomes onto CalSourceError, the page-by-page listing of a collection and
// the user's calendar list.
//
// - Every request has a total limit of 30 seconds and follows no redirect
//   (a 3xx answer is an error status like any other).
// - The bearer token goes only to an https base URL, or to plain http on a
//   loopback host; a token with a control character is never sent. Both are
//   refused as `Other` errors before any request.
// - A 2xx body that is empty or not one JSON value is JSON null, not an
//   error; a 2xx answer whose body could not be read in full is an error.
// - Nothing is retried and no state is kept between calls; the client is
//   immutable and may be used by many calls at once.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "calendar/remote_event.h"
#include "net/http_client.h"
#include "text/percent.h"

namespace kelo::calendar {

struct GoogleCalendarClient {
    std::string base_url;  // without a trailing "/"
    net::HttpClient http;  // 30-second total limit per request
};

inline constexpr std::size_t kGooglePageLimit = 20;

// `base_url` with every trailing "/" removed. Never fails.
GoogleCalendarClient google_calendar_api_new(std::string_view base_url);

// `method` (GET, POST, PATCH, DELETE) on base_url + `path` (which begins with
// "/" and holds its ids already percent-encoded), the query pairs
// form-encoded in order, `body` as compact JSON with Content-Type
// application/json, and, when `if_match` is not empty, that entity tag as
// If-Match (the write is then made only over that version of the resource).
// 401, 404 and 410 are Unauthorized, NotFound and SyncReset; 403 and every
// other status outside 200-299 are `Other` with the user's text, 412 with
// `precondition_failed`.
std::expected<nlohmann::json, CalSourceError> google_calendar_request(
    const GoogleCalendarClient& client, std::string_view token, std::string_view method, std::string_view path,
    const text::FormPairs& query, const nlohmann::json* body = nullptr, std::string_view if_match = {});

// The pages of a listing read one after another, up to kGooglePageLimit.
struct GooglePages {
    std::vector<nlohmann::json> items;  // the "items" arrays of every page, in order
    nlohmann::json last_page;           // the last page as answered
    bool cut = false;                   // the last page read still named a next page
    bool unreadable = false;            // some page was not a JSON object
};

// GETs `path` with `query` followed, from the second page on, by
// ("pageToken", the previous page's "nextPageToken"). An error on any page
// ends the listing with that error alone.
std::expected<GooglePages, CalSourceError> google_pages(const GoogleCalendarClient& client, std::string_view token,
                                                        std::string_view path, const text::FormPairs& query);

// The items of all pages, cut without an error after kGooglePageLimit pages.
std::expected<std::vector<nlohmann::json>, CalSourceError> google_paged_get(const GoogleCalendarClient& client,
                                                                            std::string_view token,
                                                                            std::string_view path,
                                                                            const text::FormPairs& query);

// One calendar of the user's calendar list. The three flags are false as
// read; the calendar core sets them.
struct CalendarListEntry {
    std::string id;
    std::string name;  // the user's own name when set, else the title
    std::string color;
    bool dedicated = false;
    bool shown = false;
    bool writable = false;
    std::string access_role;  // "owner", "writer", another role, or empty

    bool operator==(const CalendarListEntry&) const = default;
};

// One item of the calendar list read leniently; an item that is not an
// object gives empty texts.
CalendarListEntry read_calendar_list_entry(const nlohmann::json& item);

// Every calendar of the user's list in order, leaving out those whose
// "deleted" is true.
std::expected<std::vector<CalendarListEntry>, CalSourceError> list_google_calendars(const GoogleCalendarClient& client,
                                                                                    std::string_view token);

// The member `key` of `v` when `v` is an object and the member a string;
// otherwise nullptr.
const std::string* json_string(const nlohmann::json& v, std::string_view key);
// The same as a text, empty when there is none.
std::string json_text(const nlohmann::json& v, std::string_view key);

}  // namespace kelo::calendar
