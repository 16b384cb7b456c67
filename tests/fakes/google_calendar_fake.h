#pragma once
// A loopback fake of the Google Calendar API v3 with calendars held in
// memory. base_url() ends in "/calendar/v3"; under it:
//
//   GET    /users/me/calendarList                 the calendars added, paged
//   POST   /calendars                             a new calendar, owned, at the
//                                                 end of the list -> the calendar
//   GET    /calendars/{calendarId}/events         paged; syncToken, showDeleted,
//                                                 timeMin/timeMax, singleEvents, orderBy
//   POST   /calendars/{calendarId}/events         insert -> the stored event
//   GET    /calendars/{calendarId}/events/{id}    the stored event (also a
//                                                 deleted one, "cancelled")
//   PATCH  /calendars/{calendarId}/events/{id}    merge (objects merged, null
//                                                 removes) -> the stored event
//   DELETE /calendars/{calendarId}/events/{id}    204; 410 when already deleted
//
// Ids in paths are percent-decoded. Every request without "Authorization:
// Bearer <token>" is answered 401; an unknown calendar or event 404; a sync
// token given out before expire_sync_tokens() 410. Every event has an
// "etag" that changes with each write to it; a PATCH or DELETE whose
// If-Match names neither that tag nor "*" is answered 412 and changes
// nothing. Answers and error bodies have Google's shapes. A deleted event
// stays as a "cancelled" entry, which incremental listings (and
// showDeleted=true) report. Times are compared as texts, so tests use UTC
// instants ("...Z") and bare days.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/http_server.h"

namespace kelo::test {

class GoogleCalendarFake {
public:
    explicit GoogleCalendarFake(std::string token);
    ~GoogleCalendarFake();

    std::string base_url() const;

    // A calendarList item as Google sends it (its "id" names the calendar).
    void add_calendar(nlohmann::json entry);
    // Takes the calendar out of the list, with its events.
    void remove_calendar(const std::string& id);
    // Stores `event` in the calendar (added when unknown), filling in "id",
    // "status", "updated" and the like when absent; returns the id.
    std::string add_event(const std::string& calendar_id, nlohmann::json event);
    // The stored event, or null.
    nlohmann::json event(const std::string& calendar_id, const std::string& event_id) const;
    // Items per page at the most (whatever maxResults asks): 250 unless set.
    void set_page_size(std::size_t size);
    // Every sync token handed out so far is answered 410 from now on.
    void expire_sync_tokens();
    // Called first with every request; when it returns true it has answered.
    using Override = std::function<bool(const FakeRequest&, FakeResponder&)>;
    void set_override(Override override);

    std::vector<FakeRequest> requests() const;

private:
    struct Stored {
        nlohmann::json event;
        std::uint64_t change = 0;  // serial of its last change
    };
    struct Calendar {
        nlohmann::json entry;
        std::vector<Stored> events;
    };

    void handle(const FakeRequest& req, FakeResponder& res);
    void list_calendars(const std::map<std::string, std::string>& query, FakeResponder& res);
    void list_events(Calendar& calendar, const std::map<std::string, std::string>& query, FakeResponder& res);
    Stored* find(Calendar& calendar, const std::string& id);
    void touch(Stored& stored);

    std::string token_;
    mutable std::mutex mutex_;
    std::map<std::string, Calendar> calendars_;
    std::vector<std::string> calendar_order_;
    std::size_t page_size_ = 250;
    std::uint64_t change_ = 0;
    std::uint64_t expired_below_ = 0;  // sync tokens below this are stale
    std::uint64_t next_id_ = 0;
    Override override_;
    std::unique_ptr<FakeHttpServer> server_;
};

// Google's error body: {"error":{"errors":[...],"code":status,"message":message}}.
std::string google_error_body(int status, const std::string& reason, const std::string& message);

}  // namespace kelo::test
