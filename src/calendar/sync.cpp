#include "calendar/sync.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calendar/backend_events.h"
#include "calendar/event_model.h"
#include "calendar/source_error.h"
#include "calendar/sync_slots.h"
#include "calendar/time_text.h"
#include "core/log.h"

namespace kelo::calendar {

namespace {

const char* const kResetTwice = "O Google recusou a lista da agenda do Kelo.";
const char* const kCancelled = "A sincronização da agenda foi cancelada.";

// The mark the back end is asked with: moved back by the overlap when it
// reads, as it is otherwise (empty: every event).
std::string sync_query_mark(const std::string& mark) {
    auto at = parse_event_time(mark);
    if (!at) return mark;
    const auto earlier = at->seconds - std::chrono::duration_cast<std::chrono::seconds>(kMarkOverlap);
    if (!in_written_range(earlier)) return mark;
    return write_rfc3339_utc(earlier, at->fraction);
}

// A time as one text for comparing: the instant when it reads, else the text.
std::string sync_time_key(const std::string& text) {
    auto at = parse_event_time(text);
    if (!at || !in_written_range(at->seconds)) return text;
    return write_rfc3339_utc(at->seconds, at->fraction);
}

std::string sync_twin_key(const std::string& name, const std::string& start, const std::string& end, bool all_day) {
    std::string key = name;
    key += '\x1f';
    key += sync_time_key(start);
    key += '\x1f';
    key += sync_time_key(end);
    key += all_day ? "\x1f"
                     "1"
                   : "\x1f"
                     "0";
    return key;
}

class SyncRun {
public:
    SyncRun(const RemoteCalendar& remote, const KeloEventStore& store, CalProfile& profile,
            const model::SyncScope& scope, model::CalSyncReport& report, EventInstant now, const SyncOptions& options)
        : remote_(remote),
          store_(store),
          profile_(profile),
          scope_(scope),
          report_(report),
          now_(now),
          slots_(options.slots, options.cancel) {}

    Result<void> run() {
        if (auto read = read_sides(); !read) return read;
        if (slots_.cancelled()) return fail(kCancelled);
        for (const RemoteEvent& event : listed_) {
            if (slots_.cancelled()) break;
            pull(event);
        }
        if (!phase_done()) return fail(kCancelled);
        if (full_listing_) missing_from_listing();
        if (!phase_done()) return fail(kCancelled);
        trash_phase();
        if (!phase_done()) return fail(kCancelled);
        push_phase();
        if (!phase_done()) return fail(kCancelled);
        advance_mark();
        // A remote change that did not reach the back end is listed again.
        if (!pull_failed_) profile_.sync_token = next_token_;
        return {};
    }

private:
    // What a remote event's disappearance asks: nothing (not linked), to drop
    // the link, or to move the back-end event to the trash first.
    enum class Gone { Unlinked, DropLink, TrashBackend };
    using StoreDone = std::expected<void, std::string>;

    // Finishes every operation of a phase; false when the run was cancelled
    // (what finished is written all the same).
    bool phase_done() {
        slots_.settle_all();
        return !slots_.cancelled();
    }

    Result<void> read_sides() {
        auto listing = remote_.list_changes(profile_.sync_token);
        full_listing_ = !profile_.sync_token;
        if (!listing && profile_.sync_token && listing.error().kind == ListChangesError::Kind::ServerFailed) {
            // Some servers answer a token they no longer know with a server
            // error: kept, it would fail every later run.
            logf("[calendar] listing since the sync token failed ({}); listing the calendar in full",
                 listing.error().text);
            listing = std::unexpected(ListChangesError{ListChangesError::Kind::Reset, {}});
        }
        if (!listing && listing.error().kind == ListChangesError::Kind::Reset) {
            listing = remote_.list_changes(std::nullopt);
            full_listing_ = true;
            if (!listing && listing.error().kind == ListChangesError::Kind::Reset) return fail(kResetTwice);
        }
        if (!listing) return fail(std::move(listing.error().text));
        listed_ = std::move(listing->events);
        unreadable_ids_ = std::move(listing->unreadable_ids);
        next_token_ = std::move(listing->next_sync_token);

        auto changed = store_.changed_since(sync_query_mark(profile_.kelo_mark));
        if (!changed) return fail(std::move(changed.error()));

        std::vector<std::string> ids;
        ids.reserve(profile_.map.size());
        for (const auto& [id, entry] : profile_.map) ids.push_back(id);
        if (!ids.empty()) {
            auto found = store_.events_by_ids(ids);
            if (!found) return fail(std::move(found.error()));
            trashed_ids_.insert(found->trashed_ids.begin(), found->trashed_ids.end());
            backend_events_.reserve(found->live.size() + changed->size());
            for (auto& event : found->live) {
                std::string id = event.id;
                backend_events_.insert_or_assign(std::move(id), std::move(event));
            }
        }
        // The changed events replace those of the map; only their `updated`
        // texts are kept apart, in order, for the new mark.
        changed_updated_.reserve(changed->size());
        for (KeloEvent& event : *changed) {
            changed_updated_.push_back(event.updated);
            std::string id = event.id;
            backend_events_.insert_or_assign(std::move(id), std::move(event));
        }
        for (const auto& id : ids) {
            if (!backend_events_.contains(id) && !trashed_ids_.contains(id)) gone_ids_.insert(id);
        }
        kelo_id_by_google_id_.reserve(profile_.map.size());
        for (const auto& [id, entry] : profile_.map) kelo_id_by_google_id_.insert_or_assign(entry.google_id, id);
        return look_up_tags();
    }

    // Tags naming events neither linked nor read: one lookup for all, so that
    // an existing event is linked rather than taken for unknown.
    Result<void> look_up_tags() {
        std::set<std::string> unknown;
        for (const RemoteEvent& event : listed_) {
            if (event.status == "cancelled" || !event.kelo_event_id) continue;
            const std::string& id = *event.kelo_event_id;
            if (!profile_.map.contains(id) && !backend_events_.contains(id)) unknown.insert(id);
        }
        if (unknown.empty()) return {};
        auto found = store_.events_by_ids(std::vector<std::string>(unknown.begin(), unknown.end()));
        if (!found) return fail(std::move(found.error()));
        for (auto& event : found->live) {
            std::string id = event.id;
            backend_events_.try_emplace(std::move(id), std::move(event));
        }
        return {};
    }

    // The back-end id of a remote event: its tag, unless the tag's event is
    // linked to another remote event (then the event is a copy); else the
    // map's link of its id.
    std::optional<std::string> kelo_id_of(const RemoteEvent& event) const {
        if (event.kelo_event_id) {
            auto linked = profile_.map.find(*event.kelo_event_id);
            if (linked == profile_.map.end() || linked->second.google_id == event.id) return event.kelo_event_id;
        }
        auto reverse = kelo_id_by_google_id_.find(event.id);
        if (reverse != kelo_id_by_google_id_.end()) return reverse->second;
        return std::nullopt;
    }

    const KeloEvent* backend_event(const std::string& id) const {
        auto it = backend_events_.find(id);
        return it == backend_events_.end() ? nullptr : &it->second;
    }

    void error(std::string text) { report_.errors.push_back(std::move(text)); }

    // The decision for a remote event reads the state of the back-end ids it
    // may name: operations still under way on them finish first.
    void settle_ids_of(const RemoteEvent& event) {
        if (event.kelo_event_id) slots_.settle(*event.kelo_event_id);
        auto reverse = kelo_id_by_google_id_.find(event.id);
        if (reverse != kelo_id_by_google_id_.end()) slots_.settle(reverse->second);
    }

    void pull(const RemoteEvent& event) {
        settle_ids_of(event);
        auto kelo_id = kelo_id_of(event);
        if (event.status == "cancelled") {
            if (kelo_id) remote_deleted(*kelo_id, true);
            return;
        }
        if (!kelo_id) return pull_new(event);
        auto entry = profile_.map.find(*kelo_id);
        const KeloEvent* linked = backend_event(*kelo_id);
        if (entry == profile_.map.end()) {
            if (!linked) return;
            profile_.map[*kelo_id] = {event.id, linked->updated, event.updated, event.recurring};
            handled_.insert(*kelo_id);
            return;
        }
        MapEntry& known = entry->second;
        if (known.google_id == event.id) known.recurring = event.recurring;
        if (event.updated == known.google_updated) return;
        if (trashed_ids_.contains(*kelo_id) || gone_ids_.contains(*kelo_id) || !linked) return;
        if (linked->updated != known.kelo_updated) {
            ++report_.conflicts;
            auto backend_time = parse_event_time(linked->updated);
            auto remote_time = parse_event_time(event.updated);
            const bool remote_wins = !backend_time || (remote_time && *remote_time >= *backend_time);
            if (!remote_wins) return;  // the push phase sends the back end's version
        }
        slots_.submit(*kelo_id, [this, &event, linked, id = *kelo_id]() -> SyncSlots::Finish {
            auto updated = store_.update_event(id, event.summary, kelo_event_object(&linked->doc, event, now_));
            return [this, &event, id, updated = std::move(updated)]() mutable {
                if (updated) {
                    profile_.map[id] = {event.id, updated->updated, event.updated, event.recurring};
                    ++report_.pulled;
                } else {
                    error(std::move(updated.error()));
                    pull_failed_ = true;
                }
                handled_.insert(id);
            };
        });
    }

    // A remote event without a back-end id: a lost create's event is linked
    // again, any other is created in the back end; both are tagged. When
    // another device tagged the event first (it synced the calendar at the
    // same time), the event made here is removed again and the other
    // device's is linked, so that the remote event is imported once.
    void pull_new(const RemoteEvent& event) {
        if (auto twin = take_twin(event)) {
            const KeloEvent* existing = backend_event(*twin);
            slots_.submit(*twin, [this, &event, existing]() -> SyncSlots::Finish {
                auto tagged = remote_.tag_event(event.id, existing->id);
                auto other = tagged ? std::nullopt : taken_by_other(tagged.error());
                if (!tagged && !other && tagged.error().tagged_by_other) tagged = retag(event.id, existing->id);
                return [this, &event, existing, tagged = std::move(tagged), other = std::move(other)]() mutable {
                    if (other) {
                        // Left for the device that made it; not sent as a new event now.
                        handled_.insert(existing->id);
                        return link_other(event, std::move(*other));
                    }
                    link_tagged(event, existing->id, existing->updated, std::move(tagged));
                };
            });
            return;
        }
        slots_.submit({}, [this, &event]() -> SyncSlots::Finish {
            auto created = store_.create_event(event.summary, kelo_event_object(nullptr, event, now_));
            if (!created) {
                return [this, text = std::move(created.error())]() mutable {
                    error(std::move(text));
                    pull_failed_ = true;
                };
            }
            auto tagged = remote_.tag_event(event.id, created->id);
            std::optional<OtherImport> other = tagged ? std::nullopt : taken_by_other(tagged.error());
            if (other) {
                other->removed = store_.delete_event(created->id);
            } else if (!tagged && tagged.error().tagged_by_other) {
                tagged = retag(event.id, created->id);
            }
            return [this, &event, created = std::move(*created), tagged = std::move(tagged),
                    other = std::move(other)]() mutable {
                if (other) {
                    if (!other->removed) {
                        // The copy made here stays unlinked: say so rather than lose it.
                        error(std::move(other->removed.error()));
                    }
                    return link_other(event, std::move(*other));
                }
                link_tagged(event, created.id, created.updated, std::move(tagged));
                ++report_.pulled;
            };
        });
    }

    // Another device's import of a remote event: the event as that device
    // tagged it, its back-end event, and the outcome of removing this run's
    // own copy.
    struct OtherImport {
        RemoteEvent remote;
        KeloEvent backend;  // only its id when the look-up failed
        std::optional<std::string> lookup_error;
        StoreDone removed;
    };

    // A tag written over one that names an event no longer live.
    std::expected<RemoteEvent, RemoteTagError> retag(const std::string& remote_id, const std::string& kelo_id) const {
        auto tagged = remote_.update_event(remote_id, remote_tag_body(kelo_id));
        if (!tagged) return std::unexpected(RemoteTagError{std::move(tagged.error().text), std::nullopt});
        return std::move(*tagged);
    }

    // The other device's import a failed tag met, unless its back-end event
    // is known to be gone (then this run's own tag is written over the stale
    // one). When it cannot be looked up, the link is made all the same, with
    // an unknown back-end time: the next run sends the event once.
    std::optional<OtherImport> taken_by_other(const RemoteTagError& failed) const {
        if (!failed.tagged_by_other || !failed.tagged_by_other->kelo_event_id) return std::nullopt;
        const std::string& id = *failed.tagged_by_other->kelo_event_id;
        auto found = store_.events_by_ids({id});
        if (!found) {
            KeloEvent unknown;
            unknown.id = id;
            return OtherImport{*failed.tagged_by_other, std::move(unknown), std::move(found.error()), {}};
        }
        if (found->live.empty()) return std::nullopt;
        return OtherImport{*failed.tagged_by_other, std::move(found->live.front()), std::nullopt, {}};
    }

    void link_other(const RemoteEvent& event, OtherImport other) {
        if (other.lookup_error) error(std::move(*other.lookup_error));
        const std::string& id = other.backend.id;
        profile_.map[id] = {event.id, other.backend.updated, other.remote.updated, other.remote.recurring};
        handled_.insert(id);
    }

    void link_tagged(const RemoteEvent& event, const std::string& kelo_id, const std::string& kelo_updated,
                     std::expected<RemoteEvent, RemoteTagError> tagged) {
        std::string remote_updated = event.updated;
        bool recurring = event.recurring;
        if (tagged) {
            remote_updated = tagged->updated;
            recurring = tagged->recurring;
        } else {
            error(std::move(tagged.error().text));
        }
        profile_.map[kelo_id] = {event.id, kelo_updated, std::move(remote_updated), recurring};
        handled_.insert(kelo_id);
    }

    // An unlinked live event of the scope's user that the remote event would
    // have been created as.
    std::optional<std::string> take_twin(const RemoteEvent& event) {
        if (scope_.user_id.empty()) return std::nullopt;
        if (!twins_built_) build_twins();
        if (twins_.empty()) return std::nullopt;
        // The times kelo_event_object would give the created event.
        const KeloEventTimes times = remote_event_times(event, now_);
        auto found = twins_.find(sync_twin_key(event.summary, times.start, times.end, times.all_day));
        if (found == twins_.end()) return std::nullopt;
        auto& ids = found->second;
        while (!ids.empty()) {
            std::string id = std::move(ids.back());
            ids.pop_back();
            if (!profile_.map.contains(id) && !handled_.contains(id)) return id;
        }
        return std::nullopt;
    }

    void build_twins() {
        twins_built_ = true;
        std::vector<const KeloEvent*> candidates;
        for (const auto& [id, event] : backend_events_) {
            if (event.is_trash || event.created_by != scope_.user_id || profile_.map.contains(id)) continue;
            candidates.push_back(&event);
        }
        // Descending, so that taking from the back gives the smallest id.
        std::ranges::sort(candidates, [](const KeloEvent* a, const KeloEvent* b) { return a->id > b->id; });
        for (const KeloEvent* event : candidates)
            twins_[sync_twin_key(event->name, event->start, event->end, event->all_day)].push_back(event->id);
    }

    // The remote event of `kelo_id` is gone: the link is dropped, and the
    // back-end event, when it is the user's and still live, is moved to the
    // trash first (the link stays when that fails, to be tried again).
    void remote_deleted(const std::string& kelo_id, bool listed) {
        const Gone plan = gone_plan(kelo_id);
        if (plan == Gone::Unlinked) return;
        if (plan == Gone::DropLink) return finish_gone(kelo_id, plan, std::nullopt, listed);
        slots_.submit(kelo_id, [this, kelo_id, listed]() -> SyncSlots::Finish {
            auto done = store_.delete_event(kelo_id);
            return [this, kelo_id, listed, done = std::move(done)]() mutable {
                finish_gone(kelo_id, Gone::TrashBackend, std::move(done), listed);
            };
        });
    }

    Gone gone_plan(const std::string& kelo_id) const {
        if (!profile_.map.contains(kelo_id)) return Gone::Unlinked;
        const KeloEvent* linked = backend_event(kelo_id);
        const bool due = linked && linked->created_by == scope_.user_id && !trashed_ids_.contains(kelo_id) &&
                         !gone_ids_.contains(kelo_id);
        return due ? Gone::TrashBackend : Gone::DropLink;
    }

    // `done`: the outcome of the back-end delete that trash_backend makes.
    void finish_gone(const std::string& kelo_id, Gone plan, std::optional<StoreDone> done, bool listed) {
        auto entry = profile_.map.find(kelo_id);
        if (entry == profile_.map.end()) return;
        handled_.insert(kelo_id);
        if (plan != Gone::TrashBackend || !done) {
            profile_.map.erase(entry);
            return;
        }
        if (backend_event(kelo_id)->updated != entry->second.kelo_updated) ++report_.conflicts;
        if (*done) {
            profile_.map.erase(entry);
            ++report_.deleted;
        } else {
            error(std::move(done->error()));
            if (listed) pull_failed_ = true;
        }
    }

    void missing_from_listing() {
        std::unordered_set<std::string> listed_ids;
        listed_ids.reserve(listed_.size());
        for (const RemoteEvent& event : listed_) listed_ids.insert(event.id);
        listed_ids.insert(unreadable_ids_.begin(), unreadable_ids_.end());
        std::vector<std::string> missing;
        for (const auto& [id, entry] : profile_.map) {
            if (!handled_.contains(id) && !listed_ids.contains(entry.google_id)) missing.push_back(id);
        }
        for (const auto& id : missing) remote_deleted(id, true);
    }

    void trash_phase() {
        for (const auto* ids : {&trashed_ids_, &gone_ids_}) {
            for (const auto& id : *ids) {
                if (handled_.contains(id)) continue;
                auto entry = profile_.map.find(id);
                if (entry == profile_.map.end()) continue;
                if (slots_.cancelled()) return;
                slots_.submit(id, [this, id, remote_id = entry->second.google_id]() -> SyncSlots::Finish {
                    auto done = remote_.delete_event(remote_id);
                    return [this, id, done = std::move(done)]() mutable {
                        if (done) {
                            profile_.map.erase(id);
                            ++report_.deleted;
                        } else {
                            error(std::move(done.error()));
                        }
                    };
                });
            }
        }
    }

    void push_phase() {
        std::vector<const KeloEvent*> order;
        order.reserve(backend_events_.size());
        for (const auto& [id, event] : backend_events_) order.push_back(&event);
        std::ranges::sort(order, [](const KeloEvent* a, const KeloEvent* b) { return a->id < b->id; });
        for (const KeloEvent* event : order) {
            if (slots_.cancelled()) return;
            if (handled_.contains(event->id) || event->is_trash) continue;
            auto entry = profile_.map.find(event->id);
            if (entry == profile_.map.end()) {
                push_new(*event);
                continue;
            }
            if (entry->second.kelo_updated == event->updated) continue;
            push_change(*event, entry->second);
        }
    }

    // A linked event's change; a remote event found gone is handled as the
    // pull phase handles a deleted one, within the same operation.
    void push_change(const KeloEvent& event, const MapEntry& entry) {
        const Gone plan = gone_plan(event.id);
        slots_.submit(
            event.id,
            [this, &event, plan, remote_id = entry.google_id, recurring = entry.recurring]() -> SyncSlots::Finish {
                nlohmann::json body = google_event_json(event, now_);
                if (recurring) {
                    body.erase("start");
                    body.erase("end");
                }
                auto updated = remote_.update_event(remote_id, body);
                std::optional<StoreDone> trashed;
                if (!updated && updated.error().gone && plan == Gone::TrashBackend)
                    trashed = store_.delete_event(event.id);
                return [this, &event, plan, remote_id, updated = std::move(updated),
                        trashed = std::move(trashed)]() mutable {
                    if (updated) {
                        profile_.map[event.id] = {remote_id, event.updated, updated->updated, updated->recurring};
                        ++report_.pushed;
                    } else if (updated.error().gone) {
                        finish_gone(event.id, plan, std::move(trashed), false);
                    } else {
                        error(std::move(updated.error().text));
                    }
                };
            });
    }

    void push_new(const KeloEvent& event) {
        if (!event_in_scope(event, scope_.user_id, scope_.card_ids)) return;
        slots_.submit(event.id, [this, &event]() -> SyncSlots::Finish {
            auto created = remote_.create_event(google_event_json(event, now_));
            return [this, &event, created = std::move(created)]() mutable {
                // Linking an empty id would have the next run create the event anew.
                if (created && created->id.empty()) created = std::unexpected(std::string(kCreatedWithoutId));
                if (!created) {
                    error(std::move(created.error()));
                    hold_mark_before(event.updated);
                    return;
                }
                profile_.map[event.id] = {created->id, event.updated, created->updated, created->recurring};
                ++report_.pushed;
            };
        });
    }

    void hold_mark_before(const std::string& updated) {
        auto at = parse_event_time(updated);
        if (!at) {
            hold_all_ = true;
        } else if (!hold_ || *at < *hold_) {
            hold_ = at;
        }
    }

    void advance_mark() {
        if (hold_all_) return;
        auto mark = parse_event_time(profile_.kelo_mark);
        for (const std::string& updated : changed_updated_) {
            auto at = parse_event_time(updated);
            if (!at || (hold_ && *at >= *hold_)) continue;
            if (!mark || *at > *mark) {
                profile_.kelo_mark = updated;
                mark = at;
            }
        }
    }

    const RemoteCalendar& remote_;
    const KeloEventStore& store_;
    CalProfile& profile_;
    const model::SyncScope& scope_;
    model::CalSyncReport& report_;
    EventInstant now_;

    std::vector<RemoteEvent> listed_;
    std::vector<std::string> unreadable_ids_;  // listed, not read: present and unchanged
    std::optional<std::string> next_token_;
    bool full_listing_ = false;
    std::vector<std::string> changed_updated_;  // of the changed events, in the store's order
    std::set<std::string> trashed_ids_;
    std::set<std::string> gone_ids_;
    std::unordered_map<std::string, KeloEvent> backend_events_;
    std::unordered_map<std::string, std::string> kelo_id_by_google_id_;
    std::unordered_set<std::string> handled_;
    // Unlinked events of the user by name and times, ids smallest last.
    std::unordered_map<std::string, std::vector<std::string>> twins_;
    bool twins_built_ = false;
    bool pull_failed_ = false;
    std::optional<EventInstant> hold_;
    bool hold_all_ = false;
    // Last, so that its threads end before anything they read goes away.
    SyncSlots slots_;
};

}  // namespace

Result<void> sync_calendar(const RemoteCalendar& remote, const KeloEventStore& store, CalProfile& profile,
                           const model::SyncScope& scope, model::CalSyncReport& report, EventInstant now,
                           const SyncOptions& options) {
    return SyncRun(remote, store, profile, scope, report, now, options).run();
}

model::CalSyncReport run_calendar_sync(CalProfile& profile, const model::SyncScope& scope, const RemoteCalendar& remote,
                                       const KeloEventStore& store, const std::string& now,
                                       const SyncOptions& options) {
    model::CalSyncReport report;
    auto done =
        sync_calendar(remote, store, profile, scope, report, parse_event_time(now).value_or(utc_now()), options);
    if (done) {
        profile.last_sync = now;
        profile.last_error = report.errors.empty() ? std::string() : report.errors.front();
    } else {
        profile.last_error = done.error();
        report.errors.insert(report.errors.begin(), done.error());
    }
    report.synced_event_ids.reserve(profile.map.size());
    for (const auto& [id, entry] : profile.map) report.synced_event_ids.push_back(id);
    return report;
}

}  // namespace kelo::calendar
