#pragma once
// The two interfaces the calendar sync works against: the one remote calendar
// a profile is linked to (the Google Calendar API or CalDAV) and the back
// end's events of the signed-in user's company. The sync holds one object of
// each for the length of one run and calls their operations from several
// threads at once.
//
// Every operation blocks until it is done and is called from a worker task;
// each request inside it has its own time limit, so none waits for ever. The
// objects keep no state between calls but what a source keeps of its own
// answers to spare a request or to write conditionally (CalDavCalendar: the
// events its listing read; GoogleCalendarApi: their entity tags), guarded
// for calls from several threads. Failures are values: a listing's
// sync-reset signal or a text for the user, never an exception.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "calendar/kelo_event.h"
#include "calendar/remote_event.h"

namespace kelo::calendar {

class RemoteCalendar {
public:
    virtual ~RemoteCalendar() = default;

    // No token: every current event of the calendar. A token: the events
    // created, changed, cancelled or removed since the listing that gave it;
    // cancelled and removed ones have status "cancelled".
    virtual std::expected<RemoteChanges, ListChangesError> list_changes(
        const std::optional<std::string>& sync_token) const = 0;
    // `event` is a Google event resource; the result is the event as stored.
    virtual std::expected<RemoteEvent, std::string> create_event(const nlohmann::json& event) const = 0;
    // Changes only the keys present in `event`; the result is the event after
    // the change. The error says apart an event that is gone from the remote.
    virtual std::expected<RemoteEvent, RemoteUpdateError> update_event(const std::string& remote_id,
                                                                       const nlohmann::json& event) const = 0;
    // An event the remote no longer has counts as deleted.
    virtual std::expected<void, std::string> delete_event(const std::string& remote_id) const = 0;
    // Tags the event with the back-end id it was imported as. A remote that
    // can write conditionally writes the tag only over the event as its
    // listing read it, and leaves a tag that another client wrote meanwhile
    // (the error says so); this default is a plain update.
    virtual std::expected<RemoteEvent, RemoteTagError> tag_event(const std::string& remote_id,
                                                                 const std::string& kelo_id) const;
    // The form in which this remote's ids are compared and stored, for an id
    // kept from an earlier run: the ids the operations return have it
    // already. A remote whose ids have several spellings (a CalDAV href)
    // maps each to one; this default keeps the id as it is.
    virtual std::string canonical_id(const std::string& remote_id) const { return remote_id; }
};

// The partial update that tags a remote event with `kelo_id`.
inline nlohmann::json remote_tag_body(const std::string& kelo_id) {
    return {{"extendedProperties", {{"private", {{"keloEventId", kelo_id}}}}}};
}

inline std::expected<RemoteEvent, RemoteTagError> RemoteCalendar::tag_event(const std::string& remote_id,
                                                                            const std::string& kelo_id) const {
    auto tagged = update_event(remote_id, remote_tag_body(kelo_id));
    if (!tagged) return std::unexpected(RemoteTagError{std::move(tagged.error().text), std::nullopt});
    return std::move(*tagged);
}

// The result of looking events up by id: the live ones found and the ids
// found in the trash. An id in neither list is gone from the back end.
struct KeloEventsByIds {
    std::vector<KeloEvent> live;
    std::vector<std::string> trashed_ids;

    bool operator==(const KeloEventsByIds&) const = default;
};

class KeloEventStore {
public:
    virtual ~KeloEventStore() = default;

    // The live events changed after `mark`; every live event when it is empty.
    virtual std::expected<std::vector<KeloEvent>, std::string> changed_since(const std::string& mark) const = 0;
    virtual std::expected<KeloEventsByIds, std::string> events_by_ids(const std::vector<std::string>& ids) const = 0;
    // Creates the event and returns it as the back end stored it.
    virtual std::expected<KeloEvent, std::string> create_event(const std::string& name,
                                                               const nlohmann::json& event) const = 0;
    // Replaces the title and the "event" object; returns the event after it.
    virtual std::expected<KeloEvent, std::string> update_event(const std::string& id, const std::string& name,
                                                               const nlohmann::json& event) const = 0;
    // Moves the event to the back end's trash.
    virtual std::expected<void, std::string> delete_event(const std::string& id) const = 0;
};

}  // namespace kelo::calendar
