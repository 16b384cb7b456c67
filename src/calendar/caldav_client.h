#pragma once
// The CalDAV client (RFC 4791, with the collection synchronisation of
// RFC 6578) of a calendar linked through a mail account's app password: the
// connection, URLs and ids in paths, the request core with its mapping of
// HTTP outcomes onto CalSourceError, the verbs, the account's calendars and
// the events of a time range for the calendar view.
//
// Credentials go to the connection's own origin only. The base URL must be
// https, or http on a loopback host (tests); every request URL, built from a
// path of ours or from an href a server gave, must have the base URL's
// scheme, host and port, else nothing is sent. Hrefs are resolved against
// the URL of the collection they came from (RFC 3986). No redirect is
// followed. Each request has the connection's `timeout` in all, except one
// answered by a multistatus (a listing, which grows with the calendar and
// which a slow server may take minutes to send): it may go on while bytes
// keep coming, and fails after `timeout` without any (the wait for the
// answer to begin included), or after `listing_limit` in all. Header values
// with control characters are refused before sending. Failures are values.
//
// A server that asks to slow down (429 or 503 with Retry-After) is obeyed:
// the request is sent again after the wait it asks for, at most
// kCalDavAttempts times in all and only while the wait ends within the
// request's own limit (above) and is no longer than `timeout`; otherwise
// that answer is the outcome, mapped as any other. Meanwhile the requests of
// the connection (and of its copies) go fewer at once: a 429 or 503 halves
// how many may be under way, each success widens it by one again, up to
// kCalDavMostAtOnce. Waiting for a place counts toward the request's limit.
#include "calendar/multistatus.h"
#include "calendar/remote_event.h"
#include "core/cancel.h"
#include "model/calendar_results.h"
#include "net/http_client.h"
#include "net/request_gate.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::calendar {

inline constexpr std::chrono::seconds kCalDavTimeout{30};
inline constexpr std::chrono::minutes kCalDavListingLimit{10};
// Changed members are fetched this many hrefs to a calendar-multiget.
inline constexpr std::size_t kCalDavMultigetBatch = 50;
// Requests of one connection under way at once, at most (as many as a sync
// runs operations side by side).
inline constexpr std::size_t kCalDavMostAtOnce = 16;
// Sends of one request, at most, while the server asks to wait.
inline constexpr int kCalDavAttempts = 5;

// The settings of one synchronisation run, listing or view query; shared
// read-only by its calls.
struct CalDavConnection {
    std::string base_url;  // without trailing '/'; may carry a path before "/calendar/dav/"
    std::string username;  // the mail account's address, unchanged
    std::string password;  // the app password without any white space
    net::HttpClient http;
    CancelPtr cancel;  // when set and fired, every request ends at once
    // The limits of its requests (see above); tests shorten them.
    std::chrono::milliseconds timeout = kCalDavTimeout;
    std::chrono::milliseconds listing_limit = kCalDavListingLimit;
    // How many of its requests may be under way at once; shared by copies.
    std::shared_ptr<net::RequestGate> gate = std::make_shared<net::RequestGate>(kCalDavMostAtOnce);
};

// Never fails: the base URL loses its trailing '/' and the password every
// white-space character (Unicode White_Space, wherever it stands).
CalDavConnection caldav_client_new(std::string_view base_url, std::string_view username, std::string_view password);

// An id as one path segment, every byte outside RFC 3986's unreserved set as
// "%XX"; an empty id, "." and ".." are refused with `refusal` (`Other`).
std::expected<std::string, CalSourceError> caldav_path_segment(std::string_view id, std::string_view refusal);

// "/calendar/dav/{id}/events/" with the calendar id encoded; refused as above.
std::expected<std::string, CalSourceError> caldav_events_path(std::string_view calendar_id);

// The base URL followed by `path` (a path of ours, beginning with '/').
std::string caldav_url(const CalDavConnection& connection, std::string_view path);

// `href` (as a server gave it: an absolute URL or a reference) resolved
// against `collection_url`; fails when it cannot be resolved or leaves the
// connection's origin.
std::expected<std::string, CalSourceError> caldav_href_url(const CalDavConnection& connection,
                                                           std::string_view collection_url, std::string_view href);

// An RFC 3339 text as "%Y%m%dT%H%M%SZ" in UTC; "" when it does not read.
std::string caldav_time(std::string_view rfc3339);

using CalDavHeaders = std::vector<std::pair<std::string, std::string>>;

struct CalDavReply {
    long status = 0;
    std::string body;                 // decoded in the charset the answer names
    std::optional<std::string> etag;  // the ETag header
};

// One request to `url`: Basic authentication, then Depth when given, then
// the extra headers in order, then the body when given. A 2xx answer is the
// reply; 401 is `Other` with the text for a refused app password; 403 or 409
// whose body names "valid-sync-token" and 410 are `SyncReset`; 404 is
// `NotFound`; any other status is `Other` with "O Google Agenda respondeu
// {code} {reason}." (`server_fault` for a 5xx). A transport failure is `Other` with its text, the URL
// left out.
std::expected<CalDavReply, CalSourceError> caldav_request(const CalDavConnection& connection, std::string_view method,
                                                          std::string_view url, std::optional<std::string_view> depth,
                                                          const CalDavHeaders& headers,
                                                          std::optional<std::string_view> body);

// caldav_request with "Content-Type: application/xml; charset=utf-8", the
// limits of a listing (above), and the body of the answer read as a
// multistatus.
std::expected<Multistatus, CalSourceError> caldav_multistatus_request(const CalDavConnection& connection,
                                                                      std::string_view method, std::string_view url,
                                                                      std::optional<std::string_view> depth,
                                                                      std::optional<std::string_view> body);

// GET: the body and the ETag.
std::expected<CalDavReply, CalSourceError> caldav_get(const CalDavConnection& connection, std::string_view url);

// What a PUT requires of the resource it writes: that there is none
// (If-None-Match: *), or that it is the one read (If-Match with its ETag).
struct PutPrecondition {
    bool create_only = false;
    std::optional<std::string> if_match;
};
enum class PutOutcome { Stored, PreconditionFailed };

// PUT of an iCalendar text; 412 is `PreconditionFailed`, any other failure
// is mapped as by caldav_request.
std::expected<PutOutcome, CalSourceError> caldav_put(const CalDavConnection& connection, std::string_view url,
                                                     std::string_view ics, const PutPrecondition& precondition);

// DELETE without Depth, header or body.
std::expected<void, CalSourceError> caldav_delete(const CalDavConnection& connection, std::string_view url);

// The request bodies: sync-collection with the token (empty: every member),
// calendar-multiget of hrefs, and the calendar-query of a time range whose
// bounds are caldav_time texts (an empty bound is left out), asking the
// server to expand series into their instances when both bounds are given
// and `expand_series` is set, and to read floating times in the zone of
// `zone` (an iCalendar object with one VTIMEZONE; empty: none said).
std::string caldav_sync_collection_body(const std::optional<std::string>& sync_token);
std::string caldav_multiget_body(const std::vector<std::string>& hrefs);
std::string caldav_calendar_query_body(std::string_view start, std::string_view end, bool expand_series = true,
                                       std::string_view zone = {});

// The calendars in the account's calendar home ("/calendar/dav/{user}/"), in
// the order of the answer: those whose href names a calendar id, named by
// their display name (else the id), colour "#RRGGBB", writable when the user
// may write into them; `dedicated` and `shown` false.
std::expected<std::vector<model::CalendarChoice>, CalSourceError> caldav_list_calendars(
    const CalDavConnection& connection);

// The events of a calendar between two RFC 3339 bounds, by calendar-query
// asking the server to expand series, in the user's zone (user_time_zone)
// for floating times: in the order of the answer, each resource with
// calendar data that holds a series' main event (RRULE or RDATE), expanded
// here within the bounds by expand_ics_series (at most
// kMaxExpandedInstances instances for all series of the calendar together);
// any other, every VEVENT of it as one instance (parse_ics_instances, its
// canonical href as the id), since an expanded answer holds instances only, with or
// without RECURRENCE-ID. Resources that give no event and cancelled events
// are left out. When the server answers the expansion with a 5xx, or
// expands a series into an instance that ends before it starts, the query
// is sent once more without the expansion and that answer is the result,
// read as above except that a resource with a main event is that event
// (its overrides left out) and one without, its instances.
inline constexpr std::size_t kMaxExpandedInstances = 5000;
std::expected<std::vector<RemoteEvent>, CalSourceError> caldav_events_in_range(const CalDavConnection& connection,
                                                                               std::string_view calendar_id,
                                                                               std::string_view time_min,
                                                                               std::string_view time_max);

}  // namespace kelo::calendar
