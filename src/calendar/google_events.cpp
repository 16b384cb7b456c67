/*
 * Turns Google Calendar JSON into RemoteEvent values and carries the create, update, delete, tag
 * and list requests of one calendar. Requests get their path from the checked path helpers, and
 * the JSON of events goes through parse_google_event, so a refused id stops a call before anything
 * is sent. list_changes remembers the entity tag and back-end id of the events it reads, under a
 * mutex; tag_event takes that entry for a conditional write, while update_event and delete_event
 * discard it. The calendar view uses a separate path, list_google_events_in_range, which keeps no
 * state and turns the events into view items.
 */
#include "calendar/google_events.h"

#include <algorithm>
#include <utility>

#include "calendar/event_times.h"
#include "calendar/source_error.h"
#include "text/percent.h"
#include "text/unicode_space.h"

namespace kelo::calendar {

namespace {

// Shown to the user as is. "Nada foi enviado" holds because ids are checked while the path is
// built, ahead of the request.
const char* const kBadId = "O identificador da agenda ou do evento do Google é inválido; nada foi enviado.";
const char* const kGoogleCalendarGone =
    "A agenda do Kelo não está mais no seu Google. Desconecte e conecte de novo para recriá-la.";
const char* const kTooManyEvents = "A agenda do Kelo no Google tem eventos demais para sincronizar.";
const char* const kUnreadablePage = "O Google Agenda respondeu um JSON inválido.";
// Ends in a slash because calendar_event_item appends the day as "2025/03/09".
const char* const kDayViewUrl = "https://calendar.google.com/calendar/r/day/";
const char* const kUntitled = "(sem título)";

// Dot segments are refused as well as empty ids, because URL normalization would fold "/events/.."
// into the path of the calendar itself, and a DELETE or PATCH would then address something other
// than an event.
std::expected<std::string, std::string> id_segment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return std::unexpected(kBadId);
    return text::percent_encode_segment(id);
}

// Keeps an absent member apart from an empty string, which json_text would not: "" comes back as a
// present, empty value.
std::optional<std::string> optional_text(const nlohmann::json& v, std::string_view key) {
    const std::string* s = json_string(v, key);
    if (!s) return std::nullopt;
    return *s;
}

// Parsing never fails, so a successful answer that holds no event comes out as a RemoteEvent with
// an empty id; the caller has to check for that.
std::expected<RemoteEvent, std::string> event_answer(std::expected<nlohmann::json, CalSourceError> answer) {
    if (!answer) return std::unexpected(cal_source_error_text(answer.error()));
    return parse_google_event(*answer);
}

}  // namespace

EventTime parse_google_event_time(const nlohmann::json* value) {
    if (!value) return {};
    return {optional_text(*value, "date"), optional_text(*value, "dateTime")};
}

RemoteEvent parse_google_event(const nlohmann::json& value) {
    RemoteEvent event;
    if (!value.is_object()) return event;
    event.id = json_text(value, "id");
    event.status = json_text(value, "status");
    event.summary = json_text(value, "summary");
    event.description = json_text(value, "description");
    // The pointer refers into `value`, so nothing is copied; null stands for a missing member.
    auto member = [&](const char* key) {
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    event.start = parse_google_event_time(member("start"));
    event.end = parse_google_event_time(member("end"));
    event.updated = json_text(value, "updated");
    if (const auto* extended = member("extendedProperties"); extended && extended->is_object()) {
        auto priv = extended->find("private");
        if (priv != extended->end()) {
            std::string id = json_text(*priv, "keloEventId");
            if (!id.empty()) event.kelo_event_id = std::move(id);
        }
    }
    event.location = json_text(value, "location");
    event.html_link = json_text(value, "htmlLink");
    if (const auto* rules = member("recurrence")) event.recurring = rules->is_array() && !rules->empty();
    return event;
}

std::expected<std::string, std::string> google_events_path(std::string_view calendar_id) {
    auto calendar = id_segment(calendar_id);
    if (!calendar) return calendar;
    return "/calendars/" + *calendar + "/events";
}

std::expected<std::string, std::string> google_event_path(std::string_view calendar_id, std::string_view event_id) {
    auto events = google_events_path(calendar_id);
    if (!events) return events;
    auto event = id_segment(event_id);
    if (!event) return event;
    return *events + "/" + *event;
}

// Fetches all the pages first and only then takes the lock, so other threads are not held up by
// the network. Any failure returns before `listed_` is touched.
std::expected<RemoteChanges, ListChangesError> GoogleCalendarApi::list_changes(
    const std::optional<std::string>& sync_token) const {
    auto failed = [](std::string text) {
        return std::unexpected(ListChangesError{ListChangesError::Kind::Failed, text});
    };
    auto path = google_events_path(calendar_id_);
    if (!path) return failed(path.error());
    text::FormPairs query{{"maxResults", "250"}};
    // Deletions matter only to a caller that already holds earlier events, so they are left out of
    // a full listing alone; with a token they must arrive, or removed events would linger.
    if (sync_token)
        query.emplace_back("syncToken", *sync_token);
    else
        query.emplace_back("showDeleted", "false");

    auto pages = google_pages(client_, token_, *path, query);
    if (!pages) {
        // Reset stays a kind of its own, without a text, so the caller can tell a token that no
        // longer works from a real failure.
        switch (pages.error().kind) {
            case CalSourceError::Kind::SyncReset:
                return std::unexpected(ListChangesError{ListChangesError::Kind::Reset, {}});
            case CalSourceError::Kind::NotFound: return failed(kGoogleCalendarGone);
            default: return failed(cal_source_error_text(pages.error()));
        }
    }
    // Google gives the next sync token on the last page, so a listing cut short would have neither
    // all the events nor a token to go on from.
    if (pages->cut) return failed(kTooManyEvents);
    // A page that is not an object would read as "no more events", which a
    // sync would take for events removed on Google.
    if (pages->unreadable) return failed(kUnreadablePage);
    RemoteChanges changes;
    changes.events.reserve(pages->items.size());
    std::lock_guard lock(listed_mu_);
    for (const auto& item : pages->items) {
        RemoteEvent event = parse_google_event(item);
        // Must come before the push_back, which moves `event` away. If an id is listed twice, the
        // later entry replaces the earlier one, so the newest entity tag is kept.
        if (!event.id.empty()) listed_.insert_or_assign(event.id, Listed{json_text(item, "etag"), event.kelo_event_id});
        changes.events.push_back(std::move(event));
    }
    changes.next_sync_token = optional_text(pages->last_page, "nextSyncToken");
    return changes;
}

// Finding and erasing happen under one lock, so of two threads asking for the same event only one
// gets the entry; the other gets none and has to read the event itself.
std::optional<GoogleCalendarApi::Listed> GoogleCalendarApi::take_listed(const std::string& remote_id) const {
    std::lock_guard lock(listed_mu_);
    auto it = listed_.find(remote_id);
    if (it == listed_.end()) return std::nullopt;
    Listed listed = std::move(it->second);
    listed_.erase(it);
    return listed;
}

std::expected<RemoteEvent, std::string> GoogleCalendarApi::create_event(const nlohmann::json& event) const {
    auto path = google_events_path(calendar_id_);
    if (!path) return std::unexpected(path.error());
    auto created = event_answer(google_calendar_request(client_, token_, "POST", *path, {}, &event));
    // A 200 whose body is no event (empty, not JSON, no id) links nothing.
    if (created && created->id.empty()) return std::unexpected(std::string(kCreatedWithoutId));
    return created;
}

std::expected<RemoteEvent, RemoteUpdateError> GoogleCalendarApi::update_event(const std::string& remote_id,
                                                                              const nlohmann::json& event) const {
    auto path = google_event_path(calendar_id_, remote_id);
    if (!path) return std::unexpected(RemoteUpdateError{path.error()});
    // The PATCH gives the event a new entity tag, so the remembered one would only make a later
    // tag_event run into a 412. It is dropped even if the PATCH then fails, which costs no more
    // than one extra read.
    take_listed(remote_id);
    auto answer = google_calendar_request(client_, token_, "PATCH", *path, {}, &event);
    if (!answer) {
        // 404, and 410 for an event deleted a while ago.
        const auto kind = answer.error().kind;
        const bool gone = kind == CalSourceError::Kind::NotFound || kind == CalSourceError::Kind::SyncReset;
        return std::unexpected(RemoteUpdateError{cal_source_error_text(answer.error()), gone});
    }
    return parse_google_event(*answer);
}

std::expected<void, std::string> GoogleCalendarApi::delete_event(const std::string& remote_id) const {
    auto path = google_event_path(calendar_id_, remote_id);
    if (!path) return std::unexpected(path.error());
    take_listed(remote_id);
    auto answer = google_calendar_request(client_, token_, "DELETE", *path, {});
    if (answer) return {};
    auto kind = answer.error().kind;
    // An event already gone is the wanted outcome, so repeating a delete succeeds.
    if (kind == CalSourceError::Kind::NotFound || kind == CalSourceError::Kind::SyncReset) return {};
    return std::unexpected(cal_source_error_text(answer.error()));
}

// Makes at most two conditional writes. Example: the listing read tag none and entity tag A; the
// PATCH with A is refused, and the GET finds entity tag B. If the event now carries another
// client's id, that event is returned in the error; if it still has no tag, the PATCH is repeated
// with B. A second refusal ends in an error.
std::expected<RemoteEvent, RemoteTagError> GoogleCalendarApi::tag_event(const std::string& remote_id,
                                                                        const std::string& kelo_id) const {
    auto failed = [](const CalSourceError& e) {
        return std::unexpected(RemoteTagError{cal_source_error_text(e), std::nullopt});
    };
    auto path = google_event_path(calendar_id_, remote_id);
    if (!path) return std::unexpected(RemoteTagError{path.error(), std::nullopt});
    const nlohmann::json body = remote_tag_body(kelo_id);
    std::optional<Listed> base = take_listed(remote_id);
    // The tag the event had when it was first read here: a different one
    // found after a refused write was written by another client.
    std::optional<std::string> first_tag;
    // Empty until a write has been refused, so a tag found by the very first read is not mistaken
    // for one written meanwhile.
    std::optional<CalSourceError> refused;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!base) {
            auto got = google_calendar_request(client_, token_, "GET", *path, {});
            if (!got) return failed(got.error());
            RemoteEvent current = parse_google_event(*got);
            if (refused && current.kelo_event_id && current.kelo_event_id != first_tag) {
                // Someone else already wrote the very tag wanted here, so the event just read is
                // the answer and no second write is needed.
                if (*current.kelo_event_id == kelo_id) return current;
                return std::unexpected(RemoteTagError{cal_source_error_text(*refused), std::move(current)});
            }
            base = Listed{json_text(*got, "etag"), std::move(current.kelo_event_id)};
        }
        // Set on the first pass only; taking it from the second read would make the comparison
        // above meaningless.
        if (attempt == 0) first_tag = base->kelo_event_id;
        auto answer = google_calendar_request(client_, token_, "PATCH", *path, {}, &body, base->etag);
        if (answer) return parse_google_event(*answer);
        if (!answer.error().precondition_failed) return failed(answer.error());
        refused = std::move(answer.error());
        // Forces the second pass to read the event again instead of reusing the stale entity tag.
        base.reset();
    }
    // Reached only after two refused writes, so `refused` is set.
    return failed(*refused);
}

model::CalendarEventItem calendar_event_item(std::string_view calendar_id, const RemoteEvent& event) {
    KeloEventTimes times = remote_event_times(event);
    model::CalendarEventItem item;
    item.calendar_id = std::string(calendar_id);
    item.id = event.id;
    item.title = text::trim_unicode_space(event.summary).empty() ? kUntitled : event.summary;
    // Keeps the day of an all-day time: "2025-03-09T00:00:00" gives "2025-03-09". A shorter text
    // passes through whole.
    item.start = times.all_day ? times.start.substr(0, 10) : times.start;
    item.end = times.all_day ? times.end.substr(0, 10) : times.end;
    item.all_day = times.all_day;
    item.location = event.location;
    if (!event.html_link.empty()) {
        item.html_link = event.html_link;
    } else {
        // A start of "2025-03-09T14:00:00" leads to ".../day/2025/03/09"; one shorter than ten
        // characters leaves the address without a day.
        std::string day = times.start.size() >= 10 ? times.start.substr(0, 10) : std::string();
        std::replace(day.begin(), day.end(), '-', '/');
        item.html_link = kDayViewUrl + day;
    }
    return item;
}

std::vector<model::CalendarEventItem> google_events_to_items(const std::vector<nlohmann::json>& items,
                                                             std::string_view calendar_id) {
    std::vector<model::CalendarEventItem> out;
    for (const auto& value : items) {
        RemoteEvent event = parse_google_event(value);
        if (event.status == "cancelled" || event.id.empty()) continue;
        out.push_back(calendar_event_item(calendar_id, event));
    }
    return out;
}

std::expected<std::vector<model::CalendarEventItem>, CalSourceError> list_google_events_in_range(
    const GoogleCalendarClient& client, std::string_view token, std::string_view calendar_id, std::string_view time_min,
    std::string_view time_max) {
    auto path = google_events_path(calendar_id);
    if (!path) return std::unexpected(CalSourceError::other_error(path.error()));
    // Google accepts ordering by startTime only together with singleEvents, which also expands a
    // recurring event into its occurrences.
    text::FormPairs query{{"singleEvents", "true"},
                          {"orderBy", "startTime"},
                          {"maxResults", "250"},
                          {"timeMin", std::string(time_min)},
                          {"timeMax", std::string(time_max)}};
    auto items = google_paged_get(client, token, *path, query);
    if (!items) {
        // Only NotFound reads as an empty calendar; other errors reach the caller with their kind
        // intact.
        if (items.error().kind == CalSourceError::Kind::NotFound) return std::vector<model::CalendarEventItem>{};
        return std::unexpected(std::move(items.error()));
    }
    return google_events_to_items(*items, calendar_id);
}

}  // namespace kelo::calendar
