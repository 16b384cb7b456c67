#pragma once
// The records every remote calendar hands to the calendar core: an event as
// the remote side stores it, its start or end, the result of listing changes
// and the error of a call to a remote calendar.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::calendar {

// A start or an end: the day of an all-day event (YYYY-MM-DD) or the instant
// of a timed one (an RFC 3339 text). Both absent when nothing could be read.
struct EventTime {
    std::optional<std::string> date;
    std::optional<std::string> date_time;

    bool empty() const { return !date && !date_time; }
    bool operator==(const EventTime&) const = default;
};

struct RemoteEvent {
    std::string id;      // the Google event id, or the href of a CalDAV resource
    std::string status;  // "cancelled" marks an event removed on the remote side
    std::string summary;
    std::string description;
    std::string updated;  // last change on the remote side, RFC 3339
    std::string location;
    std::string html_link;
    EventTime start;
    EventTime end;  // exclusive
    std::optional<std::string> kelo_event_id;
    bool recurring = false;  // a series: its start and end are the first occurrence's

    bool operator==(const RemoteEvent&) const = default;
};

struct RemoteChanges {
    std::vector<RemoteEvent> events;
    std::optional<std::string> next_sync_token;
    // The ids of entries that were listed but could not be read: they are on
    // the remote, and count as unchanged (never as removed).
    std::vector<std::string> unreadable_ids;

    bool operator==(const RemoteChanges&) const = default;
};

// Why listing changes failed: the sync token is no longer accepted (list
// again without one), the server failed the listing itself (a 5xx; some
// servers answer an unknown token so), or any other failure; the last two
// with their text for the user.
struct ListChangesError {
    enum class Kind { Reset, Failed, ServerFailed };
    Kind kind = Kind::Failed;
    std::string text;

    bool operator==(const ListChangesError&) const = default;
};

// Why changing a remote event failed: the user's text, and whether the event
// is gone from the remote (deleted or never there), which a caller may treat
// as a deletion rather than as a failure.
struct RemoteUpdateError {
    std::string text;
    bool gone = false;

    bool operator==(const RemoteUpdateError&) const = default;
};

// Why tagging a remote event with its back-end id failed: the user's text,
// or, when another client tagged it with another back-end id since it was
// listed, the event as it now stands (then nothing was written).
struct RemoteTagError {
    std::string text;
    std::optional<RemoteEvent> tagged_by_other;

    bool operator==(const RemoteTagError&) const = default;
};

// The error of a call to a remote calendar. `text` is the user's text and is
// set for `Other` only.
struct CalSourceError {
    enum class Kind { Unauthorized, NotFound, SyncReset, Other };
    Kind kind = Kind::Other;
    std::string text;
    bool server_fault = false;  // `Other`: the server answered with a 5xx status
    // `Other`: a conditional write found the resource changed since the
    // version it named (412).
    bool precondition_failed = false;

    static CalSourceError other_error(std::string text) { return {Kind::Other, std::move(text)}; }
    bool operator==(const CalSourceError&) const = default;
};

}  // namespace kelo::calendar
