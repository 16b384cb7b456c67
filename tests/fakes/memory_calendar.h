#pragma once
// A remote calendar and a back-end event store held in memory, for tests and
// benchmarks of code that works against the two calendar interfaces.
//
// Both take their last-change texts from one ChangeClock, so that the
// `updated` texts of the two sides compare as instants: every change moves
// the clock on by one second ("2026-01-01T00:00:01.000+00:00", ...).
//
// MemoryRemoteCalendar keeps its events in insertion order. Each change gets
// a serial; a sync token "s{serial}" lists the events changed after it,
// deleted ones as stubs with status "cancelled"; no token lists the live
// events. A deleted event is answered "gone" by update_event. forget_tokens()
// makes every token handed out so far give the reset signal.
//
// MemoryKeloStore keeps its events ordered by id ("k00001", ...); created
// events are the `user`'s. changed_since lists the live events whose
// `updated` reads as later than the mark (all of them for an empty or
// unreadable mark); events_by_ids answers as the back end does.
//
// Every operation is counted, and any one can be made to fail: fail(op,
// text) fails each later call of `op` with `text` (only those about `id` when
// given), until heal(). The source operations may be called from several
// threads at once; the rest is for the test's own thread. The id of a remote create is the resource's
// keloEventId, that of a back-end create the event's name; a failed remote
// update is not "gone".
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "calendar/sources.h"

namespace kelo::test {

class ChangeClock {
public:
    // The next later last-change text.
    std::string tick();
    // Moves the clock on without a change.
    void skip(int seconds) { seconds_ += seconds; }
    // Held by every source operation of the fakes on this clock, so that a
    // sync may call them from several threads at once.
    std::mutex& mutex() const { return mu_; }

private:
    std::int64_t seconds_ = 0;
    mutable std::mutex mu_;
};

enum class CalOp { List, Create, Update, Remove, ChangedSince, ByIds };

// One failure made on purpose: every call of `op`, or only those whose id
// (the remote id, or the back-end id) is `id`.
struct CalFailure {
    CalOp op;
    std::string text;
    std::string id;  // empty: any
};

// The failures made on purpose and the call counters of one fake.
class CalFaultPlan {
public:
    void fail(CalOp op, std::string text, std::string id) { failures_.push_back({op, std::move(text), std::move(id)}); }
    void heal() { failures_.clear(); }
    int calls(CalOp op) const;
    // Counts a call of `op` about `id`; the failure it meets, or null.
    const CalFailure* call(CalOp op, const std::string& id) const;

private:
    std::vector<CalFailure> failures_;
    mutable std::map<CalOp, int> calls_;
};

class MemoryRemoteCalendar final : public calendar::RemoteCalendar {
public:
    explicit MemoryRemoteCalendar(ChangeClock& clock) : clock_(clock) {}

    // Stores an event as made on the remote: a new id ("g1", ...) when empty,
    // status "confirmed" when empty, `updated` from the clock when empty.
    std::string add(calendar::RemoteEvent event);
    // Changes an event as a user would: `change` edits it, then `updated`
    // moves on unless `change` set it. False for an unknown id.
    template <class Change>
    bool edit(const std::string& id, Change change) {
        auto* e = find_live(id);
        if (!e) return false;
        std::string before = e->updated;
        change(*e);
        if (e->updated == before) e->updated = clock_.tick();
        touch(id);
        return true;
    }
    // Deletes an event as a user would.
    bool cancel(const std::string& id);
    // Deletes an event without any listing reporting it (removed before the
    // oldest token still known).
    bool vanish(const std::string& id);
    // The live event, or null.
    const calendar::RemoteEvent* find(const std::string& id) const;
    std::vector<calendar::RemoteEvent> live() const;

    void forget_tokens() { tokens_from_ = serial_ + 1; }
    // Every listing, with or without a token, gives the reset signal.
    void reset_always(bool on) { reset_always_ = on; }
    // Listings give no next token.
    void withhold_token(bool on) { withhold_token_ = on; }
    // The event stays, but listings name it among the unreadable entries
    // instead of giving it (as a CalDAV resource the reader refuses).
    void make_unreadable(const std::string& id) { unreadable_.push_back(id); }
    // Creates are stored, but answered with an event without id (a 200 whose
    // body is no event).
    void answer_creates_without_id(bool on) { creates_without_id_ = on; }
    void fail(CalOp op, std::string text, std::string id = {}) { faults_.fail(op, std::move(text), std::move(id)); }
    void heal() { faults_.heal(); }
    int calls(CalOp op) const { return faults_.calls(op); }
    // The bodies given to update_event, in order, with their ids.
    const std::vector<std::pair<std::string, nlohmann::json>>& updates() const { return updates_; }

    std::expected<calendar::RemoteChanges, calendar::ListChangesError> list_changes(
        const std::optional<std::string>& sync_token) const override;
    std::expected<calendar::RemoteEvent, std::string> create_event(const nlohmann::json& event) const override;
    std::expected<calendar::RemoteEvent, calendar::RemoteUpdateError> update_event(
        const std::string& remote_id, const nlohmann::json& event) const override;
    std::expected<void, std::string> delete_event(const std::string& remote_id) const override;

private:
    struct Stored {
        calendar::RemoteEvent event;
        std::uint64_t serial = 0;
    };
    calendar::RemoteEvent* find_live(const std::string& id) const;
    void touch(const std::string& id) const;

    ChangeClock& clock_;
    // The calendar changes from const operations, as a server's would.
    mutable std::vector<Stored> events_;
    mutable std::map<std::string, std::size_t> index_;
    mutable std::uint64_t serial_ = 0;
    mutable std::vector<std::pair<std::string, nlohmann::json>> updates_;
    mutable int next_id_ = 0;
    std::uint64_t tokens_from_ = 0;
    bool reset_always_ = false;
    bool withhold_token_ = false;
    std::vector<std::string> unreadable_;
    bool creates_without_id_ = false;
    CalFaultPlan faults_;
};

class MemoryKeloStore final : public calendar::KeloEventStore {
public:
    MemoryKeloStore(ChangeClock& clock, std::string user) : clock_(clock), user_(std::move(user)) {}

    // Stores an event as made in the back end: a new id when empty, `updated`
    // from the clock when empty, created by the user when `created_by` is
    // empty; `doc` is made from the fields when null.
    std::string add(calendar::KeloEvent event);
    template <class Change>
    bool edit(const std::string& id, Change change) {
        auto it = events_.find(id);
        if (it == events_.end()) return false;
        change(it->second);
        it->second.updated = clock_.tick();
        refresh_doc(it->second);
        return true;
    }
    bool trash(const std::string& id);
    // Removes an event without a trace (neither live nor trashed).
    bool erase(const std::string& id) { return events_.erase(id) > 0; }
    // The event (live or trashed), or null.
    const calendar::KeloEvent* find(const std::string& id) const;
    std::vector<calendar::KeloEvent> live() const;

    void fail(CalOp op, std::string text, std::string id = {}) { faults_.fail(op, std::move(text), std::move(id)); }
    void heal() { faults_.heal(); }
    int calls(CalOp op) const { return faults_.calls(op); }
    // The marks given to changed_since and the id lists given to
    // events_by_ids, in order.
    const std::vector<std::string>& marks() const { return marks_; }
    const std::vector<std::vector<std::string>>& asked_ids() const { return asked_ids_; }

    std::expected<std::vector<calendar::KeloEvent>, std::string> changed_since(const std::string& mark) const override;
    std::expected<calendar::KeloEventsByIds, std::string> events_by_ids(
        const std::vector<std::string>& ids) const override;
    std::expected<calendar::KeloEvent, std::string> create_event(const std::string& name,
                                                                 const nlohmann::json& event) const override;
    std::expected<calendar::KeloEvent, std::string> update_event(const std::string& id, const std::string& name,
                                                                 const nlohmann::json& event) const override;
    std::expected<void, std::string> delete_event(const std::string& id) const override;

private:
    static void refresh_doc(calendar::KeloEvent& event);
    static void take_event_object(calendar::KeloEvent& event, const nlohmann::json& object);

    ChangeClock& clock_;
    std::string user_;
    mutable std::map<std::string, calendar::KeloEvent> events_;
    mutable int next_id_ = 0;
    mutable std::vector<std::string> marks_;
    mutable std::vector<std::vector<std::string>> asked_ids_;
    CalFaultPlan faults_;
};

}  // namespace kelo::test
