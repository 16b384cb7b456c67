/*
 * Runs the two-way calendar sync against in-memory fakes of the remote calendar and the Kelo back
 * end, then checks what was written, counted and remembered. SyncWorld holds both fakes, the clock
 * they share and the profile, which carries the links, the sync token and the mark from one run to
 * the next. The table tests build a fresh world per case, sync it, apply a change or a failure,
 * sync again and compare the report, the profile and the fakes. The order of edits inside a case
 * matters, because the later edit can win a conflict.
 */
#include "calendar/sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calendar/source_error.h"
#include "fakes/memory_calendar.h"

namespace kelo::calendar {
namespace {

using test::CalOp;
using Json = nlohmann::json;

// Handed to the run as its current time, so that last_sync can be compared with an exact string.
const std::string kSyncNow = "2026-02-01T00:00:00+00:00";

// Without arguments the event names no creator and no card. The accented description lets a case
// check that text survives a trip to the remote and back.
KeloEvent backend_timed(std::string name, std::string created_by = {}, std::vector<std::string> cards = {}) {
    KeloEvent e;
    e.name = std::move(name);
    e.description = "Descrição com acentuação";
    e.start = "2026-03-02T13:00:00Z";
    e.end = "2026-03-02T14:00:00Z";
    e.created_by = std::move(created_by);
    e.card_ids = std::move(cards);
    return e;
}

// The default slot, 5 March 10:00, differs from the 2 March 13:00 of backend_timed. A case that
// needs the same event on both sides has to set the times itself, as the twin case does.
RemoteEvent remote_timed(std::string summary, std::string start = "2026-03-05T10:00:00+00:00",
                         std::string end = "2026-03-05T11:00:00+00:00") {
    RemoteEvent e;
    e.summary = std::move(summary);
    e.start.date_time = std::move(start);
    e.end.date_time = std::move(end);
    return e;
}

// Both sides after a first run: the user's timed event A and all-day event B
// and another user's event O on the scope's card, all sent to the remote, and
// the remote's own event R, created in the back end.
struct SyncWorld {
    // Declared before the two fakes because both are built from it and members are initialised in
    // declaration order. Sharing one clock makes the `updated` times of the two sides comparable.
    test::ChangeClock clock;
    test::MemoryRemoteCalendar remote{clock};
    test::MemoryKeloStore store{clock, "u1"};
    CalProfile profile;
    // User u1 and card c1. O belongs to u2 but sits on c1, so it is in scope through its card
    // alone.
    model::SyncScope scope{"u1", {"c1"}};
    std::string a, b, o, r_remote;

    SyncWorld() {
        a = store.add(backend_timed("Reunião de orçamento"));
        KeloEvent day = backend_timed("Férias", "u1");
        // An all-day event runs from midnight to the midnight after it: 10 March 00:00 to 11 March
        // 00:00 is the single day 10 March.
        day.start = "2026-03-10T00:00:00Z";
        day.end = "2026-03-11T00:00:00Z";
        day.all_day = true;
        b = store.add(day);
        o = store.add(backend_timed("Visita técnica", "u2", {"c1"}));
        r_remote = remote.add(remote_timed("Almoço com cliente"));
    }

    // Updates the profile in place, so calling this again continues from the token, mark and links
    // of the run before.
    model::CalSyncReport sync() { return run_calendar_sync(profile, scope, remote, store, kSyncNow); }
    // Needs an existing link, since at() throws for an id that is not in the map. After a run that
    // drops the link, take the id from a copy of the earlier profile instead.
    std::string remote_of(const std::string& id) const { return profile.map.at(id).google_id; }
    // Searches the map backwards, from remote id to back-end id. An empty string means that no
    // link has this remote id, so callers check for it before using the result.
    std::string backend_of(const std::string& remote_id) const {
        for (const auto& [id, entry] : profile.map)
            if (entry.google_id == remote_id) return id;
        return {};
    }
    // False both for an event that is in the trash and for one the store no longer has.
    bool live(const std::string& id) const {
        const KeloEvent* e = store.find(id);
        return e && !e->is_trash;
    }
};

// The order is pushed, pulled, deleted, conflicts. {0, 1, 0, 1} therefore reads as one event
// pulled and one conflict, and {} as a run that counted nothing.
struct SyncCounts {
    std::uint32_t pushed = 0, pulled = 0, deleted = 0, conflicts = 0;
    bool operator==(const SyncCounts&) const = default;
};

SyncCounts counts_of(const model::CalSyncReport& r) { return {r.pushed, r.pulled, r.deleted, r.conflicts}; }

// Keeps the map's own iteration order. The tests compare this vector with synced_event_ids element
// by element, so the report has to list its ids in that order too.
std::vector<std::string> map_keys(const CalProfile& p) {
    std::vector<std::string> keys;
    for (const auto& [id, entry] : p.map) keys.push_back(id);
    return keys;
}

TEST(CalendarSync, FirstRunThenNothingToDo) {
    SyncWorld w;
    auto first = w.sync();
    // A, B and O are pushed and R is pulled. Writing the tag back to R is not counted as a push.
    EXPECT_EQ(counts_of(first), (SyncCounts{3, 1, 0, 0}));
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(w.profile.map.size(), 4u);
    EXPECT_EQ(first.synced_event_ids, map_keys(w.profile));
    // The remote's event is in the back end, linked and tagged.
    const std::string r = w.backend_of(w.r_remote);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(w.store.find(r)->name, "Almoço com cliente");
    EXPECT_EQ(w.remote.find(w.r_remote)->kelo_event_id, r);
    // The link stores the remote time as it stands after the tag was written. With the earlier
    // time, the run's own tagging would look like a remote edit.
    EXPECT_EQ(w.profile.map.at(r).google_updated, w.remote.find(w.r_remote)->updated);
    // The back end's events are on the remote with their ids.
    EXPECT_EQ(w.remote.find(w.remote_of(w.a))->kelo_event_id, w.a);
    EXPECT_EQ(w.remote.find(w.remote_of(w.b))->start.date, "2026-03-10");
    EXPECT_EQ(w.profile.last_sync, kSyncNow);
    EXPECT_EQ(w.profile.last_error, "");
    ASSERT_TRUE(w.profile.sync_token);
    // With no mark yet, the back end is asked with an empty one.
    EXPECT_EQ(w.store.marks(), std::vector<std::string>{""});
    // The mark is the latest `updated` the back end listed.
    EXPECT_EQ(w.profile.kelo_mark, w.store.find(w.o)->updated);

    // Adds up the creating, updating and removing calls on both sides, so that the second run can
    // be shown to write nothing, not merely to report nothing.
    const int writes = w.remote.calls(CalOp::Create) + w.remote.calls(CalOp::Update) + w.remote.calls(CalOp::Remove) +
                       w.store.calls(CalOp::Create) + w.store.calls(CalOp::Update) + w.store.calls(CalOp::Remove);
    const CalProfile after_first = w.profile;
    auto second = w.sync();
    EXPECT_EQ(counts_of(second), SyncCounts{});
    EXPECT_TRUE(second.errors.empty());
    EXPECT_EQ(w.remote.calls(CalOp::Create) + w.remote.calls(CalOp::Update) + w.remote.calls(CalOp::Remove) +
                  w.store.calls(CalOp::Create) + w.store.calls(CalOp::Update) + w.store.calls(CalOp::Remove),
              writes);
    EXPECT_EQ(w.profile.map, after_first.map);
    // The event created from the remote's is read now, and only moves the mark.
    EXPECT_EQ(w.profile.kelo_mark, w.store.find(r)->updated);
    // Asked with an overlap of two minutes before the mark.
    EXPECT_EQ(w.store.marks().back(), "2025-12-31T23:58:03+00:00");
    // One lookup by id over both runs: the map was still empty when the first one started, so
    // there was no linked event to ask for.
    EXPECT_EQ(w.store.calls(CalOp::ByIds), 1);
}

// One row of the table. `counts` and `errors` describe only the run after `arrange`, and `check`
// may be null where the counts say enough. `before` is the profile as it stood after `arrange` and
// just before that run.
struct SyncCase {
    const char* name;
    std::function<void(SyncWorld&)> arrange;  // after the first run
    SyncCounts counts;
    std::vector<std::string> errors;
    std::function<void(const SyncWorld&, const CalProfile& before)> check;
};

TEST(CalendarSync, ChangesOnEachSide) {
    // Takes the back-end id and finds the remote copy through the link, so the event must already
    // be linked when this is called.
    const auto edit_remote = [](SyncWorld& w, const std::string& id, const std::string& summary) {
        w.remote.edit(w.remote_of(id), [&](RemoteEvent& e) { e.summary = summary; });
    };
    const auto edit_backend = [](SyncWorld& w, const std::string& id, const std::string& name) {
        w.store.edit(id, [&](KeloEvent& e) { e.name = name; });
    };
    const SyncCase cases[] = {
        {"remote edit reaches the back end",
         [&](SyncWorld& w) { edit_remote(w, w.a, "Reunião adiada"); },
         {0, 1, 0, 0},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             EXPECT_EQ(w.store.find(w.a)->name, "Reunião adiada");
             EXPECT_EQ(w.store.find(w.a)->description, "Descrição com acentuação");
             // The link takes over the time of the back-end write the run has just made. Otherwise
             // the next run would see its own write as a back-end edit and push it back.
             EXPECT_EQ(w.profile.map.at(w.a).kelo_updated, w.store.find(w.a)->updated);
         }},
        {"back-end edit reaches the remote",
         [&](SyncWorld& w) { edit_backend(w, w.a, "Orçamento revisto"); },
         {1, 0, 0, 0},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             EXPECT_EQ(w.remote.find(w.remote_of(w.a))->summary, "Orçamento revisto");
             EXPECT_EQ(w.profile.map.at(w.a).google_updated, w.remote.find(w.remote_of(w.a))->updated);
         }},
        {"a linked event that lost its tag is found by its id",
         [](SyncWorld& w) {
             w.remote.edit(w.remote_of(w.a), [](RemoteEvent& e) {
                 // With the tag gone, the remote id kept in the map is the one thing that still
                 // ties the event to A. The unchanged map keys show that no second event was
                 // created for it.
                 e.kelo_event_id.reset();
                 e.summary = "Sem marca";
             });
         },
         {0, 1, 0, 0},
         {},
         [](const SyncWorld& w, const CalProfile& before) {
             EXPECT_EQ(w.store.find(w.a)->name, "Sem marca");
             EXPECT_EQ(map_keys(w.profile), map_keys(before));
         }},
        {"a remote edit of an event trashed in the back end deletes the copy",
         [&](SyncWorld& w) {
             // The remote edit comes first and the trashing second. The edit is neither pulled nor
             // counted as a conflict; the run just removes the remote copy.
             edit_remote(w, w.a, "Tarde demais");
             w.store.trash(w.a);
         },
         {0, 0, 1, 0},
         {},
         [](const SyncWorld& w, const CalProfile&) { EXPECT_FALSE(w.profile.map.contains(w.a)); }},
        {"new remote event is created and tagged",
         [](SyncWorld& w) { w.remote.add(remote_timed("Café")); },
         {0, 1, 0, 0},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             EXPECT_EQ(w.profile.map.size(), 5u);
             // The whole body is compared, so the tag must be sent alone, without the event's
             // other fields. The id is k00005 because the store already holds A, B, O and the
             // event made for R.
             EXPECT_EQ(w.remote.updates().back().second, Json::parse(R"({"extendedProperties":{"private":
                           {"keloEventId":"k00005"}}})"));
         }},
        {"new back-end event in scope is sent",
         [](SyncWorld& w) { w.store.add(backend_timed("Treinamento")); },
         {1, 0, 0, 0},
         {},
         nullptr},
        {"new back-end event out of scope stays",
         [](SyncWorld& w) { w.store.add(backend_timed("Alheio", "u2", {"c9"})); },
         {},
         {},
         [](const SyncWorld& w, const CalProfile& before) { EXPECT_EQ(w.profile.map, before.map); }},
        {"a linked event is sent whatever the scope",
         [&](SyncWorld& w) {
             // Without c1 in the scope, O matches neither by user nor by card. It is still sent
             // because it is linked: the scope decides on new events, not on linked ones.
             w.scope.card_ids.clear();
             edit_backend(w, w.o, "Visita remarcada");
         },
         {1, 0, 0, 0},
         {},
         nullptr},
        {"remote cancel trashes the user's event",
         [](SyncWorld& w) { w.remote.cancel(w.remote_of(w.a)); },
         {0, 0, 1, 0},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             EXPECT_FALSE(w.live(w.a));
             EXPECT_FALSE(w.profile.map.contains(w.a));
         }},
        {"remote cancel leaves another user's event",
         [](SyncWorld& w) { w.remote.cancel(w.remote_of(w.o)); },
         {},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             // O was created by u2, so a cancel on the remote drops the link but leaves the event
             // alone. Nothing was deleted, hence the zero counts.
             EXPECT_TRUE(w.live(w.o));
             EXPECT_FALSE(w.profile.map.contains(w.o));
         }},
        {"remote cancel of an unknown event does nothing",
         [](SyncWorld& w) { w.remote.cancel(w.remote.add(remote_timed("Efêmero"))); },
         {},
         {},
         [](const SyncWorld& w, const CalProfile& before) { EXPECT_EQ(w.profile.map, before.map); }},
        {"back-end trash deletes the remote copy",
         [](SyncWorld& w) { w.store.trash(w.a); },
         {0, 0, 1, 0},
         {},
         [](const SyncWorld& w, const CalProfile& before) {
             // The link is gone after the run, so the remote id has to come from the earlier
             // profile.
             EXPECT_EQ(w.remote.find(before.map.at(w.a).google_id), nullptr);
             EXPECT_FALSE(w.profile.map.contains(w.a));
         }},
        {"an event gone from the back end deletes the remote copy",
         [](SyncWorld& w) { w.store.erase(w.b); },
         {0, 0, 1, 0},
         {},
         nullptr},
        {"a trashed event whose remote copy is gone already",
         [](SyncWorld& w) {
             // The copy is already missing when the run tries to remove it. That counts as a
             // deletion and raises no error, since the wanted state is reached.
             w.remote.vanish(w.remote_of(w.a));
             w.store.trash(w.a);
         },
         {0, 0, 1, 0},
         {},
         nullptr},
        {"both edited, the remote later: the remote wins",
         [&](SyncWorld& w) {
             // The back end is edited first and the remote second, so the shared clock gives the
             // remote the later time. The run counts the winner's write as a pull and the
             // overridden edit as a conflict.
             edit_backend(w, w.a, "Kelo");
             edit_remote(w, w.a, "Google");
         },
         {0, 1, 0, 1},
         {},
         [](const SyncWorld& w, const CalProfile&) { EXPECT_EQ(w.store.find(w.a)->name, "Google"); }},
        {"both edited, the back end later: the back end wins",
         [&](SyncWorld& w) {
             edit_remote(w, w.a, "Google");
             edit_backend(w, w.a, "Kelo");
         },
         {1, 0, 0, 1},
         {},
         [](const SyncWorld& w, const CalProfile&) { EXPECT_EQ(w.remote.find(w.remote_of(w.a))->summary, "Kelo"); }},
        {"both edited at the same time: the remote wins",
         [&](SyncWorld& w) {
             edit_backend(w, w.a, "Kelo");
             const std::string at = w.store.find(w.a)->updated;
             w.remote.edit(w.remote_of(w.a), [&](RemoteEvent& e) {
                 e.summary = "Google";
                 // Forces both times to be equal, which edits made one after the other would not
                 // give. A tie goes to the remote.
                 e.updated = at;
             });
         },
         {0, 1, 0, 1},
         {},
         nullptr},
        {"both edited, the remote time unreadable: the back end wins",
         [&](SyncWorld& w) {
             edit_backend(w, w.a, "Kelo");
             // Not a time at all, so the two edits cannot be ordered. The back end's version is
             // then kept and pushed, and the conflict is still counted.
             w.remote.edit(w.remote_of(w.a), [](RemoteEvent& e) { e.updated = "ontem"; });
         },
         {1, 0, 0, 1},
         {},
         nullptr},
        {"a remote cancel that wins over a back-end edit is a conflict",
         [&](SyncWorld& w) {
             // The back-end edit is lost together with the event, so the run reports a conflict as
             // well as the deletion.
             edit_backend(w, w.a, "Kelo");
             w.remote.cancel(w.remote_of(w.a));
         },
         {0, 0, 1, 1},
         {},
         [](const SyncWorld& w, const CalProfile&) { EXPECT_FALSE(w.live(w.a)); }},
        {"a remote copy of a tagged event is a new event",
         [](SyncWorld& w) {
             // The copy still carries A's tag but gets an id of its own. It must become a fifth
             // event: matching it by tag alone would overwrite A with the copy's text or move A's
             // link.
             RemoteEvent copy = *w.remote.find(w.remote_of(w.a));
             copy.id.clear();
             copy.updated.clear();
             copy.summary = "Cópia";
             w.remote.add(copy);
         },
         {0, 1, 0, 0},
         {},
         [](const SyncWorld& w, const CalProfile& before) {
             EXPECT_EQ(w.profile.map.at(w.a), before.map.at(w.a));
             EXPECT_EQ(w.store.find(w.a)->name, "Reunião de orçamento");
             EXPECT_EQ(w.profile.map.size(), 5u);
         }},
        {"a copy's cancel leaves the original",
         [](SyncWorld& w) {
             RemoteEvent copy = *w.remote.find(w.remote_of(w.a));
             copy.id.clear();
             copy.updated.clear();
             // A cancelled entry that has A's tag but not the remote id A is linked to. Acting on
             // the tag here would trash A although its real copy still exists.
             copy.status = "cancelled";  // listed with its tag
             w.remote.add(copy);
         },
         {},
         {},
         [](const SyncWorld& w, const CalProfile& before) {
             EXPECT_TRUE(w.live(w.a));
             EXPECT_EQ(w.profile.map, before.map);
         }},
        {"an untagged remote event with a lost create's twin links it",
         [](SyncWorld& w) {
             KeloEvent lost = backend_timed("Lost", "u1");
             // The same instants as remote_timed's defaults, written with Z instead of +00:00. The
             // match therefore has to compare times, not their spelling.
             lost.start = "2026-03-05T10:00:00Z";
             lost.end = "2026-03-05T11:00:00Z";
             // An event of the user that no link mentions, as left behind when a create reaches
             // the back end but its answer is lost. The remote event must be linked to it, not
             // created again; linking counts as neither push nor pull.
             lost.id = "k00100";
             w.store.add(lost);
             w.store.add(backend_timed("Lost", "u2"));  // another user's: never a twin
             w.remote.add(remote_timed("Lost"));
         },
         {},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             ASSERT_TRUE(w.profile.map.contains("k00100"));
             EXPECT_EQ(w.remote.find(w.remote_of("k00100"))->kelo_event_id, "k00100");
             EXPECT_EQ(w.store.calls(CalOp::Create), 1);  // only the first run's
         }},
        {"a tag of an unread event is looked up and linked",
         [](SyncWorld& w) {
             KeloEvent old = backend_timed("Antigo", "u1");
             old.id = "k00200";
             // Months older than the mark and its two-minute overlap, so asking for changes does
             // not bring this event up. The tag on the remote event is what leads the run to it.
             old.updated = "2025-06-01T00:00:00Z";
             w.store.add(old);
             RemoteEvent tagged = remote_timed("Antigo");
             tagged.kelo_event_id = "k00200";
             w.remote.add(tagged);
         },
         {},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             EXPECT_TRUE(w.profile.map.contains("k00200"));
             EXPECT_EQ(w.store.asked_ids().back(), std::vector<std::string>{"k00200"});
             EXPECT_EQ(w.store.calls(CalOp::Create), 1);
         }},
        {"after a reset, a linked event missing from the full listing was deleted",
         [](SyncWorld& w) {
             w.remote.vanish(w.remote_of(w.a));
             w.remote.forget_tokens();
         },
         {0, 0, 1, 0},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             EXPECT_FALSE(w.live(w.a));
             // One listing for each settling run, then two for the last run: the refused one with
             // the forgotten token and the full one that replaces it.
             EXPECT_EQ(w.remote.calls(CalOp::List), 4);  // two settling runs, then one reset
         }},
        {"after a reset, a linked event listed but unreadable is kept",
         [](SyncWorld& w) {
             // The event is in the full listing but cannot be read. Only a linked event that is
             // missing from the listing counts as deleted, so A and its link must stay.
             w.remote.make_unreadable(w.remote_of(w.a));
             w.remote.forget_tokens();
         },
         {},
         {},
         [](const SyncWorld& w, const CalProfile& before) {
             EXPECT_TRUE(w.live(w.a));
             EXPECT_EQ(w.profile.map, before.map);
             EXPECT_EQ(w.remote.calls(CalOp::List), 4);  // two settling runs, then one reset
         }},
        {"a push that finds the remote event gone",
         [&](SyncWorld& w) {
             // The push has nothing left to update. The run takes this as a deletion on the
             // remote: the user's event is trashed, the link goes, and the lost back-end edit is
             // counted as a conflict.
             w.remote.vanish(w.remote_of(w.a));
             edit_backend(w, w.a, "Kelo");
         },
         {0, 0, 1, 1},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             EXPECT_FALSE(w.live(w.a));
             EXPECT_FALSE(w.profile.map.contains(w.a));
         }},
        {"a series gets no start and end",
         [&](SyncWorld& w) {
             w.remote.edit(w.remote_of(w.a), [](RemoteEvent& e) { e.recurring = true; });
             // An extra run that records in the link that A is now a series. The edit that follows
             // is then pushed with that knowledge, leaving start and end out of the body.
             w.sync();
             edit_backend(w, w.a, "Semanal");
         },
         {1, 0, 0, 0},
         {},
         [](const SyncWorld& w, const CalProfile&) {
             const Json& body = w.remote.updates().back().second;
             EXPECT_EQ(body.value("summary", ""), "Semanal");
             EXPECT_FALSE(body.contains("start"));
             EXPECT_FALSE(body.contains("end"));
             EXPECT_TRUE(w.profile.map.at(w.a).recurring);
         }},
        {"a listing without a next token leaves none",
         [](SyncWorld& w) { w.remote.withhold_token(true); },
         {},
         {},
         [](const SyncWorld& w, const CalProfile&) { EXPECT_FALSE(w.profile.sync_token); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own world, so call counts, ids and clock times start afresh.
        SyncWorld w;
        w.sync();
        w.sync();  // takes in the echo of the first run's own writes
        c.arrange(w);
        // Copied after `arrange`, so changes that `arrange` makes to the profile itself, such as
        // by an extra run, are part of the baseline.
        const CalProfile before = w.profile;
        auto report = w.sync();
        EXPECT_EQ(counts_of(report), c.counts);
        EXPECT_EQ(report.errors, c.errors);
        // Compared with the map after the run, so the list includes links made by this run and
        // leaves out those it dropped.
        EXPECT_EQ(report.synced_event_ids, map_keys(w.profile));
        EXPECT_EQ(w.profile.last_sync, kSyncNow);
        if (c.check) c.check(w, before);
    }
}

// One failing operation must not stop the rest of the run, and the change it concerned must still
// be made by the next run. Failures while applying remote changes keep the old token, so that the
// remote lists those changes again. Failures while sending to the remote let the token move on,
// because the retry starts from the back end.
TEST(CalendarSync, FailuresOfOneOperation) {
    struct Case {
        const char* name;
        std::function<void(SyncWorld&)> arrange;  // after the first run
        SyncCounts counts;
        std::vector<std::string> errors;
        bool token_kept;
        // After heal(): what the next run still does.
        SyncCounts retry;
    };
    const Case cases[] = {
        {"back-end create for a new remote event",
         [](SyncWorld& w) {
             w.remote.add(remote_timed("Novo"));
             w.remote.edit(w.remote_of(w.a), [](RemoteEvent& e) { e.summary = "Também"; });
             // Fails the create of "Novo" alone, so the edit of A still goes through as the one
             // pull. On the retry only "Novo" is pulled, although the kept token lists A's edit
             // again.
             w.store.fail(CalOp::Create, "sem criar", "Novo");
         },
         {0, 1, 0, 0},
         {"sem criar"},
         true,
         {0, 1, 0, 0}},
        {"back-end update for a remote edit",
         [](SyncWorld& w) {
             w.remote.edit(w.remote_of(w.a), [](RemoteEvent& e) { e.summary = "Mudou"; });
             w.store.fail(CalOp::Update, "sem mudar");
         },
         {},
         {"sem mudar"},
         true,
         {0, 1, 0, 0}},
        {"back-end delete for a remote cancel keeps the link",
         [](SyncWorld& w) {
             // If the link were dropped despite the failed delete, the next run could no longer
             // tell which event the cancel meant.
             w.remote.cancel(w.remote_of(w.a));
             w.store.fail(CalOp::Remove, "sem apagar");
         },
         {},
         {"sem apagar"},
         true,
         {0, 0, 1, 0}},
        {"tag of a new remote event",
         [](SyncWorld& w) { w.remote.fail(CalOp::Update, "sem marca", w.remote.add(remote_timed("Sem marca"))); },
         {0, 1, 0, 0},
         {"sem marca"},
         true,
         {}},
        {"remote create for a new back-end event",
         [](SyncWorld& w) {
             const std::string id = w.store.add(backend_timed("Fica"));
             // Ten minutes, against an overlap of two. Had the mark simply moved to "Vai", the
             // next request would start eight minutes after "Fica", and the event that failed
             // would not be listed again.
             w.clock.skip(600);  // later than the mark's overlap reaches back
             w.store.add(backend_timed("Vai"));
             w.remote.fail(CalOp::Create, "sem enviar", id);
         },
         {1, 0, 0, 0},
         {"sem enviar"},
         false,
         {1, 0, 0, 0}},
        {"remote update for a back-end edit",
         [](SyncWorld& w) {
             w.store.edit(w.a, [](KeloEvent& e) { e.name = "x"; });
             w.remote.fail(CalOp::Update, "sem atualizar");
         },
         {},
         {"sem atualizar"},
         false,
         {1, 0, 0, 0}},
        {"remote delete for a trashed event",
         [](SyncWorld& w) {
             w.store.trash(w.a);
             w.remote.fail(CalOp::Remove, "sem remover");
         },
         {},
         {"sem remover"},
         false,
         {0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorld w;
        w.sync();
        c.arrange(w);
        const CalProfile before = w.profile;
        auto report = w.sync();
        EXPECT_EQ(counts_of(report), c.counts);
        EXPECT_EQ(report.errors, c.errors);
        // With several errors in one run, the profile keeps the first.
        EXPECT_EQ(w.profile.last_error, c.errors.front());
        EXPECT_EQ(w.profile.last_sync, kSyncNow);
        EXPECT_EQ(report.synced_event_ids, map_keys(w.profile));
        if (c.token_kept)
            EXPECT_EQ(w.profile.sync_token, before.sync_token);
        else
            EXPECT_NE(w.profile.sync_token, before.sync_token);
        w.remote.heal();
        w.store.heal();
        auto retry = w.sync();
        EXPECT_EQ(counts_of(retry), c.retry);
        EXPECT_TRUE(retry.errors.empty());
        EXPECT_EQ(w.profile.last_error, "");
        // A further run after the successful retry must be idle, which shows that no change is
        // applied twice.
        EXPECT_EQ(counts_of(w.sync()), SyncCounts{});
    }
}

TEST(CalendarSync, ACreateAnsweredWithoutAnIdLinksNothing) {
    SyncWorld w;
    w.sync();
    w.sync();
    const std::string id = w.store.add(backend_timed("Sem resposta"));
    w.remote.answer_creates_without_id(true);  // stored on the remote, answered without its id
    auto report = w.sync();
    // The event was stored on the remote, but without an id it cannot be linked, so it is reported
    // as an error and not counted as pushed.
    EXPECT_EQ(counts_of(report), SyncCounts{});
    EXPECT_EQ(report.errors, std::vector<std::string>{std::string(kCreatedWithoutId)});
    EXPECT_FALSE(w.profile.map.contains(id));
    for (const auto& [kelo_id, entry] : w.profile.map) EXPECT_FALSE(entry.google_id.empty()) << kelo_id;

    // The next run finds the stored event by its tag and links it: nothing is
    // created again on either side.
    w.remote.answer_creates_without_id(false);
    const int creates = w.store.calls(CalOp::Create) + w.remote.calls(CalOp::Create);
    auto next = w.sync();
    EXPECT_TRUE(next.errors.empty());
    EXPECT_EQ(w.store.calls(CalOp::Create) + w.remote.calls(CalOp::Create), creates);
    ASSERT_TRUE(w.profile.map.contains(id));
    int copies = 0;
    // Counts the live remote events that carry this tag. A second create would give two.
    for (const RemoteEvent& e : w.remote.live()) copies += e.kelo_event_id == id;
    EXPECT_EQ(copies, 1);
    const RemoteEvent* linked = w.remote.find(w.remote_of(id));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->kelo_event_id, id);
    EXPECT_EQ(counts_of(w.sync()), SyncCounts{});
}

// When one of the reads a run depends on fails, nothing may be written on either side. The run
// reports that single error and leaves the profile ready for a complete retry.
TEST(CalendarSync, FailuresOfTheWholeRun) {
    struct Case {
        const char* name;
        std::function<void(SyncWorld&)> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"the listing", [](SyncWorld& w) { w.remote.fail(CalOp::List, "A agenda sumiu."); }, "A agenda sumiu."},
        {"a reset twice", [](SyncWorld& w) { w.remote.reset_always(true); },
         "O Google recusou a lista da agenda do Kelo."},
        {"the back end's changes", [](SyncWorld& w) { w.store.fail(CalOp::ChangedSince, "Kelo fora."); }, "Kelo fora."},
        {"the map's events", [](SyncWorld& w) { w.store.fail(CalOp::ByIds, "Kelo lento."); }, "Kelo lento."},
        {"the lookup of tags",
         [](SyncWorld& w) {
             RemoteEvent tagged = remote_timed("Marcado");
             tagged.kelo_event_id = "k09999";
             w.remote.add(tagged);
             // Has to come before the map is cleared, because remote_of reads the link. The edit
             // would show up as a pull if the run began writing before its lookups were done.
             w.remote.edit(w.remote_of(w.a), [](RemoteEvent& e) { e.summary = "não aplicado"; });
             w.profile.map.clear();  // only the tag lookup asks by id
             w.store.fail(CalOp::ByIds, "Kelo lento.");
         },
         "Kelo lento."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorld w;
        w.sync();
        // A pending push in each case, so that zero counts mean the run stopped before writing and
        // not that it had nothing to do.
        w.store.edit(w.a, [](KeloEvent& e) { e.name = "não enviado"; });
        c.arrange(w);
        const CalProfile before = w.profile;
        auto report = w.sync();
        EXPECT_EQ(counts_of(report), SyncCounts{});
        EXPECT_EQ(report.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(report.synced_event_ids, map_keys(w.profile));
        EXPECT_EQ(w.profile.last_error, c.error);
        // Apart from last_error the profile must be untouched. With the same token, mark and
        // links, the next run sees the same changes again.
        CalProfile unchanged = before;
        unchanged.last_error = c.error;
        EXPECT_EQ(w.profile, unchanged);
    }
}

}  // namespace
}  // namespace kelo::calendar
