#pragma once
// The two-way calendar sync. One run reads what changed on the remote
// calendar and in the back end since the last run, applies remote changes to
// the back end (pull), deletes the remote copies of events the back end
// trashed or lost (trash), sends back-end changes to the remote (push) and
// keeps the links in the profile's event map. It makes no request itself and
// never reads or writes files (the caller saves the profile).
//
// The reads come first, one after another. The operations of each phase then
// run side by side on up to `slots` threads (each operation's own requests in
// their order); their outcomes are written on the run's thread in the order
// a one-at-a-time run would write them, so the map, counters and errors come
// out the same. A decision about a back-end id waits for the operations
// under way on that id.
//
// The map is changed as each operation succeeds. The sync token and the
// back-end mark change only when the run reaches its end, and each keeps back
// what a failed change still needs:
// - a remote change the back end failed to take keeps the old sync token, so
//   that the listing gives it again (the changes that did apply then find
//   their `updated` already in the map);
// - so does a tag write that failed (the link is kept all the same: the
//   write may have landed): the next run lists the event again and writes
//   the tag when the event still has none;
// - an in-scope back-end event whose remote create failed keeps the mark
//   before its `updated`, so that it is read again; a create answered
//   without the event's id is such a failure, never a link.
// The back end is asked with the mark moved back by kMarkOverlap (a change
// stored late with an earlier time is still read); events read again whose
// `updated` equals the map's are not sent again.
//
// A listing since the sync token that the remote refuses (reset) or fails
// with a server error is made again without the token, in the same run.
//
// Another installation of the same user may sync the same calendar at the
// same time, with a map of its own, and either may be stopped at any point
// (its map then is that of its last completed run):
// - a back-end event made for a remote event names that remote event in its
//   "event" object ("imported_from"), written with the create itself;
// - the tag of an imported remote event is written only over the event as
//   listed; when the other installation tagged it first, the back-end event
//   made here is moved to the trash again and the other one is linked;
// - a change the remote event already holds is not written (no echo of the
//   other installation's writes).
//
// The map links each remote event from one back-end event and each back-end
// event to one remote event. Linking a remote event drops any other link to
// it (one made after a tag that failed, or kept in an older copy of the
// profile): a tag naming a live back-end event wins over the map. An
// unlinked live event of the scope's user that names a remote event linked
// to another back-end event is never sent as a new event: it is moved to the
// trash once the listing (or a tag this run wrote or met) shows that remote
// event tagged with that other, live event and the copy still has its name,
// start, end and all-day flag; until
// then the mark stays before it, so that it is read again; a copy changed
// since is left as it is. An event without that name (the user's own) is
// never moved to the trash for being a copy. A map that links one remote
// event twice, or such a copy whose remote event the listing since the token
// does not give, makes the run list the calendar in full.
//
// Safety rules on top of the links:
// - a tagged remote event whose tag names a back-end event linked to another
//   remote event is a copy: it never writes or deletes through that tag;
// - a tag naming an event that is not linked and not read yet is looked up
//   (all such tags in one call) before the event counts as unknown;
// - before creating a back-end event for an untagged remote event, an
//   unlinked live event of the scope's user with the same name, start, end and
//   all-day flag is linked and tagged instead (a create whose answer was
//   lost, or whose tag never reached the remote): first one imported from
//   that remote event, never one imported from another listed or linked one;
// - after a full listing, a linked event missing from it was deleted on the
//   remote (one listed but unreadable is there, and unchanged); a push that
//   finds the remote event gone is treated the same way;
// - a series' start and end are never sent: the times of its first
//   occurrence would replace the whole series.
#include <chrono>
#include <cstddef>
#include <string>

#include "calendar/event_times.h"
#include "calendar/profile.h"
#include "calendar/sources.h"
#include "core/cancel.h"
#include "core/result.h"
#include "model/calendar_results.h"
#include "model/sync_scope.h"

namespace kelo::calendar {

inline constexpr std::chrono::minutes kMarkOverlap{2};
// Operations of one run under way at once, each on its own connection.
inline constexpr std::size_t kSyncSlots = 16;

struct SyncOptions {
    std::size_t slots = kSyncSlots;  // 1: one operation after another, on the caller's thread
    // Once fired, no further operation starts and the run fails with "A
    // sincronização da agenda foi cancelada." after the ones under way end;
    // what they did is written to the map, the mark and the token stay.
    // Requests under way end at once only when the sources were given the
    // same token.
    CancelPtr cancel;
};

// Runs one sync and turns its outcome into the report and the profile's
// status: on success `last_sync` becomes `now` and `last_error` the first
// per-event error (empty without one); on failure `last_error` and the first
// error are the failure's text. `synced_event_ids` are the map's keys,
// ascending. Never fails.
model::CalSyncReport run_calendar_sync(CalProfile& profile, const model::SyncScope& scope, const RemoteCalendar& remote,
                                       const KeloEventStore& store, const std::string& now,
                                       const SyncOptions& options = {});

// The sync itself: fills the counters and the per-event errors of `report`
// and changes the profile's map, mark and token. It fails, having changed
// nothing, when a side cannot be read, and, keeping the map's changes, when
// cancelled. `now` is the fallback of unreadable event times.
Result<void> sync_calendar(const RemoteCalendar& remote, const KeloEventStore& store, CalProfile& profile,
                           const model::SyncScope& scope, model::CalSyncReport& report, EventInstant now = utc_now(),
                           const SyncOptions& options = {});

}  // namespace kelo::calendar
