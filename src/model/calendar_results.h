/*
 * Defines plain value records and, for each, a constexpr json_record overload that pairs JSON keys
 * with member pointers. The JSON layer picks the overload by its json::Tag argument, so a record
 * and its overload belong in the same namespace. CalGoogleStatus holds a list of CalendarChoice,
 * so writing a status also goes through the table of that record. No member is optional: a text
 * without a value can only be an empty string, never null.
 */
#pragma once
// Command results of the calendar: events in the view, sync reports, connection status.
// The dispatcher writes them by their records (keys in the order the front
// end expects; an absent value is null or, where a record says so, left
// out).
#include "json/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelo::model {

// One event of a calendar for the calendar view.
struct CalendarEventItem {
    std::string calendar_id;
    std::string id;
    std::string title;
    // Start and end stay text: the record neither parses them nor checks that the end follows the
    // start.
    std::string start;
    std::string end;
    bool all_day = false;
    std::string location;
    std::string html_link;

    bool operator==(const CalendarEventItem&) const = default;
};

// A default report stands for a run that did nothing: the counts are 0 and both lists are empty.
// Counts and errors are independent, so one report can carry both, for example pushed = 3 beside
// one error text.
struct CalSyncReport {
    std::uint32_t pushed = 0;
    std::uint32_t pulled = 0;
    std::uint32_t deleted = 0;
    std::uint32_t conflicts = 0;
    std::vector<std::string> errors;
    std::vector<std::string> synced_event_ids;

    bool operator==(const CalSyncReport&) const = default;
};

struct CalendarChoice {
    std::string id;
    std::string name;
    std::string color;
    bool dedicated = false;
    bool shown = false;
    bool writable = false;

    bool operator==(const CalendarChoice&) const = default;
};

// The three flags are independent; nothing here ties connected to available or to a filled
// calendar list, so the code that fills the record keeps them consistent.
struct CalGoogleStatus {
    bool available = false;
    bool connected = false;
    std::string email;
    std::vector<CalendarChoice> calendars;
    std::string last_sync;
    std::string last_error;
    bool via_mail = false;

    bool operator==(const CalGoogleStatus&) const = default;
};

constexpr auto json_record(json::Tag<CalendarEventItem>) {
    using R = CalendarEventItem;
    // The string literals are the contract with the front end: renaming a member leaves its key
    // unchanged, while reordering these calls changes the order of the keys.
    return json::record<R>("CalendarEventItem", json::field("calendar_id", &R::calendar_id), json::field("id", &R::id),
                           json::field("title", &R::title), json::field("start", &R::start),
                           json::field("end", &R::end), json::field("all_day", &R::all_day),
                           json::field("location", &R::location), json::field("html_link", &R::html_link));
}

constexpr auto json_record(json::Tag<CalSyncReport>) {
    using R = CalSyncReport;
    return json::record<R>("CalSyncReport", json::field("pushed", &R::pushed), json::field("pulled", &R::pulled),
                           json::field("deleted", &R::deleted), json::field("conflicts", &R::conflicts),
                           json::field("errors", &R::errors), json::field("synced_event_ids", &R::synced_event_ids));
}

constexpr auto json_record(json::Tag<CalendarChoice>) {
    using R = CalendarChoice;
    return json::record<R>("CalendarChoice", json::field("id", &R::id), json::field("name", &R::name),
                           json::field("color", &R::color), json::field("dedicated", &R::dedicated),
                           json::field("shown", &R::shown), json::field("writable", &R::writable));
}

constexpr auto json_record(json::Tag<CalGoogleStatus>) {
    using R = CalGoogleStatus;
    return json::record<R>("CalGoogleStatus", json::field("available", &R::available),
                           json::field("connected", &R::connected), json::field("email", &R::email),
                           json::field("calendars", &R::calendars), json::field("last_sync", &R::last_sync),
                           json::field("last_error", &R::last_error), json::field("via_mail", &R::via_mail));
}

}  // namespace kelo::model

// Compiled once, in calendar_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::CalendarEventItem);
// Each extern line pairs with an instantiation in the .cpp file; a new record needs both.
KELO_JSON_EXTERN_CODEC(kelo::model::CalSyncReport);
KELO_JSON_EXTERN_CODEC(kelo::model::CalendarChoice);
KELO_JSON_EXTERN_CODEC(kelo::model::CalGoogleStatus);
