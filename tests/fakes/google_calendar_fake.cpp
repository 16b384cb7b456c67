/*
 * Answers calendar requests from lists in memory, on the connection threads of a `FakeHttpServer`.
 * Each request passes the test's override, the token check and the path split before it is routed,
 * and from the routing on `mutex_` is held until the answer is sent. A single counter, `change_`,
 * orders the writes to events: `touch` gives an event the next serial, from which its etag and
 * update time are made, and listings hand the counter out as a sync token. Deleted events stay
 * stored, so that later listings can report them.
 */
#include "fakes/google_calendar_fake.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "text/percent.h"

namespace kelo::test {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kPrefix = "/calendar/v3";
const std::vector<std::pair<std::string, std::string>> kJsonType{{"Content-Type", "application/json; charset=UTF-8"}};

void send_json(FakeResponder& res, int status, const std::string& body) { res.send(status, body, kJsonType); }

void send_error(FakeResponder& res, int status, const std::string& reason, const std::string& message) {
    send_json(res, status, google_error_body(status, reason, message));
}

// A change serial as an RFC 3339 instant, one second apart.
std::string stamp(std::uint64_t change) {
    // Change 3661 gives "2024-06-01T01:01:01.000Z". The date is fixed and the hour wraps at 24, so
    // these texts follow the order of the changes below 86400.
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-06-01T%02u:%02u:%02u.000Z", static_cast<unsigned>(change / 3600 % 24),
                  static_cast<unsigned>(change / 60 % 60), static_cast<unsigned>(change % 60));
    return buf;
}

// The start or end as a comparable UTC text.
std::string time_key(const nlohmann::json& event, const char* which) {
    // A bare day counts as its midnight in UTC, so "2024-06-10" becomes "2024-06-10T00:00:00Z" and
    // compares with timed events. A missing or odd value gives an empty text, which sorts before
    // every real time.
    auto t = event.find(which);
    if (t == event.end() || !t->is_object()) return {};
    if (auto dt = t->find("dateTime"); dt != t->end() && dt->is_string()) return dt->get<std::string>();
    if (auto d = t->find("date"); d != t->end() && d->is_string()) return d->get<std::string>() + "T00:00:00Z";
    return {};
}

// Goes through text because the pages are built as `ordered_json`, which keeps keys in the order
// they were added, while stored events use the plain type.
ordered_json ordered(const nlohmann::json& v) { return ordered_json::parse(v.dump()); }

// An If-Match value: "*" or a comma-separated list of entity tags, compared
// as they stand.
bool etag_matches(std::string_view if_match, std::string_view etag) {
    // With the list "4", "7" and the stored tag "7", the first pass fails, the space before the
    // second tag is trimmed and the second pass matches. The quotes are part of the comparison. An
    // empty value gets one pass with an empty tag and matches nothing.
    std::size_t at = 0;
    while (at <= if_match.size()) {
        std::size_t end = std::min(if_match.find(',', at), if_match.size());
        std::string_view tag = if_match.substr(at, end - at);
        while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
        if (tag == "*" || (!tag.empty() && tag == etag)) return true;
        at = end + 1;
    }
    return false;
}

bool cancelled(const nlohmann::json& event) { return event.value("status", "") == "cancelled"; }

// What an incremental listing shows of a deleted event.
nlohmann::json tombstone(const nlohmann::json& event) {
    // Only these four fields are left, so a client has to recognise the deleted event by its id.
    return {{"kind", "calendar#event"},
            {"etag", event.value("etag", "")},
            {"id", event.value("id", "")},
            {"status", "cancelled"}};
}

// Splits before decoding, so an encoded slash stays inside its id: "/calendars/a%2Fb/events" gives
// "calendars", "a/b" and "events". Starting at 1 skips the leading slash; an empty path gives no
// parts, and a trailing slash adds an empty one.
std::vector<std::string> split_api_path(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(text::percent_decode(path.substr(at, end - at)));
        at = end + 1;
    }
    return parts;
}

// Page tokens are the letter p and the index of the next item, as in "p250". A missing token, or
// one of another form, starts from the first item.
std::size_t offset_of(const std::map<std::string, std::string>& query) {
    auto it = query.find("pageToken");
    if (it == query.end() || it->second.size() < 2 || it->second[0] != 'p') return 0;
    return std::stoul(it->second.substr(1));
}

std::size_t max_results(const std::map<std::string, std::string>& query, std::size_t limit) {
    auto it = query.find("maxResults");
    std::size_t asked = it == query.end() ? 250 : std::stoul(it->second);
    // Asking for 1000 under a limit of 250 gives 250, and asking for 0 gives 1. The lower bound
    // matters because a page of no items would hand out its own offset again and paging would
    // never end.
    return std::max<std::size_t>(1, std::min(asked, limit));
}

}  // namespace

std::string google_error_body(int status, const std::string& reason, const std::string& message) {
    ordered_json error;
    error["errors"] = ordered_json::array({{{"domain", "global"}, {"reason", reason}, {"message", message}}});
    error["code"] = status;
    error["message"] = message;
    return ordered_json{{"error", error}}.dump();
}

// The server is created last, as its threads may call `handle` as soon as it listens. The handler
// keeps `this`, so the object must stay where it is while the server runs.
GoogleCalendarFake::GoogleCalendarFake(std::string token) : token_(std::move(token)) {
    server_ =
        std::make_unique<FakeHttpServer>([this](const FakeRequest& req, FakeResponder& res) { handle(req, res); });
}

// Stopping the server joins its threads, so no request is still using the calendars or the mutex
// when those members are destroyed.
GoogleCalendarFake::~GoogleCalendarFake() { server_.reset(); }

std::string GoogleCalendarFake::base_url() const { return server_->base_url() + std::string(kPrefix); }

// The server records a request before it calls the handler, so those refused with 401 or answered
// by the override are listed too.
std::vector<FakeRequest> GoogleCalendarFake::requests() const { return server_->requests(); }

void GoogleCalendarFake::add_calendar(nlohmann::json entry) {
    std::lock_guard lock(mutex_);
    std::string id = entry.value("id", "");
    // The map sorts by id, so the order of the list is kept apart. Adding a known id replaces its
    // entry but leaves its place and its events alone.
    if (!calendars_.count(id)) calendar_order_.push_back(id);
    calendars_[id].entry = std::move(entry);
}

void GoogleCalendarFake::remove_calendar(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Both containers must lose the id: `list_calendars` looks entries up with `operator[]`, which
    // would create an empty calendar for an id left behind in the order.
    calendars_.erase(id);
    std::erase(calendar_order_, id);
}

std::string GoogleCalendarFake::add_event(const std::string& calendar_id, nlohmann::json event) {
    std::lock_guard lock(mutex_);
    if (!calendars_.count(calendar_id)) {
        calendar_order_.push_back(calendar_id);
        calendars_[calendar_id].entry = {{"kind", "calendar#calendarListEntry"}, {"id", calendar_id}};
    }
    // The counter is shared with the ids of new calendars, so numbers are not repeated between the
    // two but may have gaps within one kind.
    if (!event.contains("id")) event["id"] = "ev" + std::to_string(++next_id_);
    if (!event.contains("status")) event["status"] = "confirmed";
    event["kind"] = "calendar#event";
    Stored stored{std::move(event)};
    touch(stored);
    calendars_[calendar_id].events.push_back(std::move(stored));
    return calendars_[calendar_id].events.back().event["id"].get<std::string>();
}

nlohmann::json GoogleCalendarFake::event(const std::string& calendar_id, const std::string& event_id) const {
    std::lock_guard lock(mutex_);
    auto c = calendars_.find(calendar_id);
    if (c == calendars_.end()) return nullptr;
    for (const auto& s : c->second.events)
        if (s.event.value("id", "") == event_id) return s.event;
    return nullptr;
}

void GoogleCalendarFake::set_page_size(std::size_t size) {
    std::lock_guard lock(mutex_);
    page_size_ = size;
}

void GoogleCalendarFake::expire_sync_tokens() {
    std::lock_guard lock(mutex_);
    expired_below_ = change_ + 1;
}

void GoogleCalendarFake::set_override(Override override) {
    std::lock_guard lock(mutex_);
    override_ = std::move(override);
}

// Finds cancelled events as well, so callers that must refuse them check for that. The pointer
// leads into the vector: it holds only under the lock and until the next event is added.
GoogleCalendarFake::Stored* GoogleCalendarFake::find(Calendar& calendar, const std::string& id) {
    for (auto& s : calendar.events)
        if (s.event.value("id", "") == id) return &s;
    return nullptr;
}

// Has to run after every write to an event, with the lock held and the id already set. Serial 7
// gives the etag "7", quotes included, and an update time of seven seconds past midnight. Values
// that the caller supplied for etag, updated, htmlLink and iCalUID are overwritten; an existing
// "created" is kept.
void GoogleCalendarFake::touch(Stored& stored) {
    stored.change = ++change_;
    stored.event["etag"] = "\"" + std::to_string(stored.change) + "\"";
    stored.event["updated"] = stamp(stored.change);
    if (!stored.event.contains("created")) stored.event["created"] = stored.event["updated"];
    std::string id = stored.event.value("id", "");
    stored.event["htmlLink"] = "https://www.google.com/calendar/event?eid=" + id;
    stored.event["iCalUID"] = id + "@google.com";
}

void GoogleCalendarFake::handle(const FakeRequest& req, FakeResponder& res) {
    // The override is copied under the lock and called without it, so a test's function can itself
    // call methods that lock the mutex, such as `add_event`.
    Override override;
    {
        std::lock_guard lock(mutex_);
        override = override_;
    }
    if (override && override(req, res)) return;
    if (req.header("Authorization") != "Bearer " + token_) {
        res.send(401, google_error_body(401, "authError", "Request had invalid authentication credentials."),
                 {{"Content-Type", "application/json; charset=UTF-8"},
                  {"WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\""}});
        return;
    }
    if (!req.path.starts_with(kPrefix)) return send_error(res, 404, "notFound", "Not Found");
    auto parts = split_api_path(std::string_view(req.path).substr(kPrefix.size()));
    std::map<std::string, std::string> query;
    // When a parameter is repeated, its last value wins.
    for (auto& [k, v] : text::parse_form(req.query)) query[k] = v;

    // Held through the routing below, sending included. `find`, `touch` and the two list methods
    // take no lock of their own and rely on this one.
    std::lock_guard lock(mutex_);
    if (parts == std::vector<std::string>{"users", "me", "calendarList"} && req.method == "GET")
        return list_calendars(query, res);
    if (parts == std::vector<std::string>{"calendars"} && req.method == "POST") {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        // With exceptions off, broken JSON parses to a discarded value, which is not an object
        // either, so this one test covers both cases.
        if (!body.is_object()) return send_error(res, 400, "parseError", "Parse Error");
        std::string id = "c" + std::to_string(++next_id_) + "@group.calendar.google.com";
        calendar_order_.push_back(id);
        calendars_[id].entry = {{"kind", "calendar#calendarListEntry"},
                                {"id", id},
                                {"summary", body.value("summary", "")},
                                {"accessRole", "owner"}};
        return send_json(
            res, 200,
            nlohmann::json{{"kind", "calendar#calendar"}, {"id", id}, {"summary", body.value("summary", "")}}.dump());
    }
    if (parts.size() < 3 || parts[0] != "calendars" || parts[2] != "events")
        return send_error(res, 404, "notFound", "Not Found");
    auto c = calendars_.find(parts[1]);
    if (c == calendars_.end()) return send_error(res, 404, "notFound", "Not Found");
    Calendar& calendar = c->second;

    if (parts.size() == 3 && req.method == "GET") return list_events(calendar, query, res);
    if (parts.size() == 3 && req.method == "POST") {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) return send_error(res, 400, "parseError", "Parse Error");
        if (!body.contains("id")) body["id"] = "ev" + std::to_string(++next_id_);
        // Unlike `add_event`, an insert over HTTP replaces whatever status the client sent.
        body["status"] = "confirmed";
        body["kind"] = "calendar#event";
        Stored stored{std::move(body)};
        touch(stored);
        calendar.events.push_back(stored);
        return send_json(res, 200, stored.event.dump());
    }
    if (parts.size() != 4) return send_error(res, 404, "notFound", "Not Found");
    Stored* stored = find(calendar, parts[3]);
    if (!stored) return send_error(res, 404, "notFound", "Not Found");
    if (req.method == "GET") return send_json(res, 200, stored->event.dump());
    // Checked before the deleted state: if an event with tag "4" is deleted as change 5, a second
    // DELETE that still names "4" gets 412, and one without If-Match gets 410.
    if (req.has_header("If-Match") && !etag_matches(req.header("If-Match"), stored->event.value("etag", "")))
        return send_error(res, 412, "conditionNotMet", "Precondition Failed");
    if (req.method == "PATCH") {
        if (cancelled(stored->event)) return send_error(res, 404, "notFound", "Not Found");
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) return send_error(res, 400, "parseError", "Parse Error");
        // The id is the key that paths and `find` use, so a patch cannot change it.
        body.erase("id");
        stored->event.merge_patch(body);
        touch(*stored);
        return send_json(res, 200, stored->event.dump());
    }
    if (req.method == "DELETE") {
        if (cancelled(stored->event)) return send_error(res, 410, "deleted", "Resource has been deleted");
        // The event is marked, not erased, and its new serial is what makes a listing from an
        // earlier sync token include it.
        stored->event["status"] = "cancelled";
        touch(*stored);
        return res.send(204, "");
    }
    send_error(res, 405, "methodNotAllowed", "Method Not Allowed");
}

void GoogleCalendarFake::list_calendars(const std::map<std::string, std::string>& query, FakeResponder& res) {
    // A syncToken in the query is not looked at; the list is given in full, page by page.
    std::size_t offset = offset_of(query);
    std::size_t size = max_results(query, page_size_);
    ordered_json page{{"kind", "calendar#calendarList"}, {"etag", "\"" + std::to_string(change_) + "\""}};
    ordered_json items = ordered_json::array();
    for (std::size_t i = offset; i < calendar_order_.size() && i < offset + size; ++i)
        items.push_back(ordered(calendars_[calendar_order_[i]].entry));
    // With five calendars and pages of two, the answers carry "p2", then "p4", and the last one a
    // sync token in place of a page token.
    if (offset + size < calendar_order_.size())
        page["nextPageToken"] = "p" + std::to_string(offset + size);
    else
        page["nextSyncToken"] = "c" + std::to_string(change_);
    page["items"] = std::move(items);
    send_json(res, 200, page.dump());
}

// Chooses the events first, either those changed since a sync token or those that pass the
// filters, and then cuts one page out of the choice. Since the choice is made anew for each
// request, a page token only fits when the client repeats the same parameters.
void GoogleCalendarFake::list_events(Calendar& calendar, const std::map<std::string, std::string>& query,
                                     FakeResponder& res) {
    auto value = [&](const char* key) {
        auto it = query.find(key);
        return it == query.end() ? std::string() : it->second;
    };
    std::vector<nlohmann::json> chosen;
    std::string sync = value("syncToken");
    if (!sync.empty()) {
        if (query.count("timeMin") || query.count("timeMax") || query.count("orderBy"))
            return send_error(res, 400, "invalid", "Sync token cannot be used with other request restrictions.");
        if (sync.size() < 2 || sync[0] != 's') return send_error(res, 400, "invalid", "Invalid sync token value.");
        std::uint64_t since = std::stoull(sync.substr(1));
        if (since < expired_below_)
            return send_error(res, 410, "fullSyncRequired", "Sync token is no longer valid, a full sync is required.");
        // Token "s7" selects events whose last change is 8 or later. Deleted ones are included
        // whatever showDeleted says.
        for (const auto& s : calendar.events)
            if (s.change > since) chosen.push_back(cancelled(s.event) ? tombstone(s.event) : s.event);
    } else {
        // This check is the one use of singleEvents; recurring events are not expanded into
        // instances.
        if (value("orderBy") == "startTime" && value("singleEvents") != "true")
            return send_error(res, 400, "invalid", "The requested ordering is not available for the particular query.");
        bool deleted = value("showDeleted") == "true";
        std::string min = value("timeMin"), max = value("timeMax");
        for (const auto& s : calendar.events) {
            if (cancelled(s.event) && !deleted) continue;
            // The window leaves out events that only touch it: one ending exactly at timeMin or
            // starting exactly at timeMax is skipped. An event without an end has an empty key and
            // drops out as soon as timeMin is given.
            if (!min.empty() && time_key(s.event, "end") <= min) continue;
            if (!max.empty() && time_key(s.event, "start") >= max) continue;
            chosen.push_back(s.event);
        }
        // The sort is stable, so events with equal starts keep the order in which they were
        // stored.
        if (value("orderBy") == "startTime")
            std::stable_sort(chosen.begin(), chosen.end(),
                             [](const auto& a, const auto& b) { return time_key(a, "start") < time_key(b, "start"); });
    }
    std::size_t offset = offset_of(query);
    std::size_t size = max_results(query, page_size_);
    ordered_json page{{"kind", "calendar#events"},
                      {"etag", "\"" + std::to_string(change_) + "\""},
                      {"summary", calendar.entry.value("summary", "")},
                      {"updated", stamp(change_)},
                      {"timeZone", "America/Sao_Paulo"},
                      {"accessRole", "owner"},
                      {"defaultReminders", ordered_json::array()}};
    bool more = offset + size < chosen.size();
    if (more) page["nextPageToken"] = "p" + std::to_string(offset + size);
    ordered_json items = ordered_json::array();
    for (std::size_t i = offset; i < chosen.size() && i < offset + size; ++i) items.push_back(ordered(chosen[i]));
    page["items"] = std::move(items);
    // Only the last page carries the sync token, so a client must read to the end to get one. The
    // counter covers all calendars, so a write elsewhere raises the number without adding events
    // to this calendar's next listing.
    if (!more) page["nextSyncToken"] = "s" + std::to_string(change_);
    send_json(res, 200, page.dump());
}

}  // namespace kelo::test
