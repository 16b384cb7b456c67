#pragma once
// Google Calendar events: reading an event object, the Google implementation
// of RemoteCalendar for the one calendar a profile keeps in step, the
// listing of a calendar's events in a time range for the calendar view and
// the view's items.
//
// Calendar and event ids go into paths percent-encoded byte by byte; an
// empty id, "." or ".." is refused before any request.
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "calendar/google_calendar_client.h"
#include "calendar/remote_event.h"
#include "calendar/sources.h"
#include "model/calendar_results.h"

namespace kelo::calendar {

// "date" and "dateTime" when they are strings; both absent for a value that
// is not an object (or none).
EventTime parse_google_event_time(const nlohmann::json* value);

// The members of a Google event object, leniently: a missing member or one of
// another type is empty (none for the optional fields); keloEventId comes
// from extendedProperties.private and is none when empty; a non-empty
// "recurrence" array makes it recurring. Never fails.
RemoteEvent parse_google_event(const nlohmann::json& value);

// "/calendars/{calendar}/events", and with an event id
// "/calendars/{calendar}/events/{event}", the ids percent-encoded; the error
// is the user's text of a refused id.
std::expected<std::string, std::string> google_events_path(std::string_view calendar_id);
std::expected<std::string, std::string> google_event_path(std::string_view calendar_id, std::string_view event_id);

// RemoteCalendar over the Google Calendar API for one calendar, with the
// access token of one sync run. `client` is borrowed and must outlive it.
//
// The entity tag and the back-end id of each event its listings read are
// the one state it keeps between calls: each is used once, by the event's
// tag, dropped by any other write to the event, and all go with the object
// at the end of its run. Calls may come from several threads at once.
class GoogleCalendarApi final : public RemoteCalendar {
public:
    GoogleCalendarApi(std::string token, std::string calendar_id, const GoogleCalendarClient& client)
        : token_(std::move(token)), calendar_id_(std::move(calendar_id)), client_(client) {}

    // Pages of 250; no token: showDeleted=false. 410 is `reset`; a listing
    // that needs more than kGooglePageLimit pages, or a page that is not a
    // JSON object, fails without a partial result.
    std::expected<RemoteChanges, ListChangesError> list_changes(
        const std::optional<std::string>& sync_token) const override;
    // POST of `event`; the answer read as an event.
    std::expected<RemoteEvent, std::string> create_event(const nlohmann::json& event) const override;
    // PATCH of `event` onto the event; 404 and 410 say the event is gone.
    std::expected<RemoteEvent, RemoteUpdateError> update_event(const std::string& remote_id,
                                                               const nlohmann::json& event) const override;
    // 404 and 410 count as deleted.
    std::expected<void, std::string> delete_event(const std::string& remote_id) const override;
    // PATCH of the tag with If-Match and the entity tag the listing read.
    // When another client changed the event since (412), the event is read
    // anew: a tag another client wrote meanwhile is answered as such,
    // unwritten; otherwise the tag is written once more over the version
    // just read. An event the listings did not read is read first.
    std::expected<RemoteEvent, RemoteTagError> tag_event(const std::string& remote_id,
                                                         const std::string& kelo_id) const override;

private:
    struct Listed {
        std::string etag;  // empty: the write is made unconditionally
        std::optional<std::string> kelo_event_id;
    };

    // What a listing read of the event `remote_id`, taken out.
    std::optional<Listed> take_listed(const std::string& remote_id) const;

    std::string token_;
    std::string calendar_id_;
    const GoogleCalendarClient& client_;
    mutable std::mutex listed_mu_;
    mutable std::unordered_map<std::string, Listed> listed_;  // by event id
};

// The calendar view's item of an event: the times of remote_event_times
// (bare days for an all-day event), "(sem título)" for a blank summary, and
// the day view of Google's web application when the event has no link.
model::CalendarEventItem calendar_event_item(std::string_view calendar_id, const RemoteEvent& event);

// The items of a Google listing as view items, in order, leaving out those
// whose status is "cancelled" or whose id is empty.
std::vector<model::CalendarEventItem> google_events_to_items(const std::vector<nlohmann::json>& items,
                                                             std::string_view calendar_id);

// The single events of one calendar between `time_min` and `time_max` (RFC
// 3339 texts passed on unchanged), ordered by start; cut without an error
// after kGooglePageLimit pages. A calendar that is gone gives no events.
std::expected<std::vector<model::CalendarEventItem>, CalSourceError> list_google_events_in_range(
    const GoogleCalendarClient& client, std::string_view token, std::string_view calendar_id, std::string_view time_min,
    std::string_view time_max);

}  // namespace kelo::calendar
