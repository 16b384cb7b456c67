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
// The member of a back-end event's "event" object that names the remote
// event it was imported from. It is written with the create, so that a copy
// whose tag never reached the remote is still known for what it is.
const char* const kImportedFrom = "imported_from";

std::optional<std::string> imported_from(const KeloEvent& event) {
    if (!event.doc.is_object()) return std::nullopt;
    auto object = event.doc.find("event");
    if (object == event.doc.end() || !object->is_object()) return std::nullopt;
    auto from = object->find(kImportedFrom);
    if (from == object->end() || !from->is_string() || from->get_ref<const std::string&>().empty()) return std::nullopt;
    return from->get<std::string>();
}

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

std::string remote_twin_key(const RemoteEvent& event, EventInstant now) {
    // The times kelo_event_object gives the back-end event made from it.
    const KeloEventTimes times = remote_event_times(event, now);
    return sync_twin_key(event.summary, times.start, times.end, times.all_day);
}

std::string backend_twin_key(const KeloEvent& event) {
    return sync_twin_key(event.name, event.start, event.end, event.all_day);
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
        if (auto listed = list_remote(profile_.sync_token); !listed) return listed;
        if (auto read = read_backend(); !read) return read;
        if (!full_listing_ && needs_full_listing()) {
            logf("[calendar] the event map disagrees with the calendar; listing the calendar in full");
            if (auto listed = list_remote(std::nullopt); !listed) return listed;
        }
        index_listing();
        return look_up_tags();
    }

    Result<void> list_remote(const std::optional<std::string>& token) {
        auto listing = remote_.list_changes(token);
        full_listing_ = !token;
        if (!listing && token && listing.error().kind == ListChangesError::Kind::ServerFailed) {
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
        return {};
    }

    Result<void> read_backend() {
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
        // Links stored by an earlier run, in the form the listing gives ids.
        for (auto& [id, entry] : profile_.map) entry.google_id = remote_.canonical_id(entry.google_id);
        kelo_id_by_google_id_.reserve(profile_.map.size());
        for (const auto& [id, entry] : profile_.map) {
            auto [at, first] = kelo_id_by_google_id_.insert_or_assign(entry.google_id, id);
            if (!first) contested_.insert(entry.google_id);
        }
        return {};
    }

    void index_listing() {
        listed_by_id_.clear();
        listed_by_id_.reserve(listed_.size());
        for (const RemoteEvent& event : listed_) {
            listed_by_id_.insert_or_assign(event.id, &event);
            if (event.kelo_event_id) known_tags_.insert_or_assign(event.id, *event.kelo_event_id);
        }
    }

    // What only a full listing settles: a remote event linked from two
    // back-end events, or a back-end copy of a remote event linked to another
    // back-end event, when the listing since the token does not give it.
    bool needs_full_listing() const {
        if (!contested_.empty()) return true;
        std::unordered_set<std::string> listed_ids;
        listed_ids.reserve(listed_.size());
        for (const RemoteEvent& event : listed_) listed_ids.insert(event.id);
        for (const auto& [id, event] : backend_events_) {
            if (event.is_trash || profile_.map.contains(id)) continue;
            auto from = imported_from(event);
            if (!from || listed_ids.contains(*from)) continue;
            auto owner = kelo_id_by_google_id_.find(*from);
            if (owner != kelo_id_by_google_id_.end() && owner->second != id) return true;
        }
        return false;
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
            link(*kelo_id, {event.id, linked->updated, event.updated, event.recurring});
            handled_.insert(*kelo_id);
            return;
        }
        MapEntry& known = entry->second;
        if (known.google_id == event.id) {
            known.recurring = event.recurring;
            drop_other_links(event.id, *kelo_id);
        }
        if (trashed_ids_.contains(*kelo_id) || gone_ids_.contains(*kelo_id) || !linked) return;
        const bool untagged = known.google_id == event.id && !event.kelo_event_id;
        if (event.updated == known.google_updated) {
            // A link whose tag did not reach the remote: the tag is written now.
            if (untagged) tag_existing(event, linked, known.kelo_updated, false);
            return;
        }
        if (linked->updated != known.kelo_updated) {
            ++report_.conflicts;
            auto backend_time = parse_event_time(linked->updated);
            auto remote_time = parse_event_time(event.updated);
            const bool remote_wins = !backend_time || (remote_time && *remote_time >= *backend_time);
            if (!remote_wins) return;  // the push phase sends the back end's version
        }
        slots_.submit(*kelo_id, [this, &event, linked, id = *kelo_id, untagged]() -> SyncSlots::Finish {
            auto updated = store_.update_event(id, event.summary, kelo_event_object(&linked->doc, event, now_));
            return [this, &event, id, untagged, updated = std::move(updated)]() mutable {
                if (updated) {
                    link(id, {event.id, updated->updated, event.updated, event.recurring});
                    ++report_.pulled;
                    // Listed again by the next run, which writes the tag.
                    if (untagged) pull_failed_ = true;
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
            return tag_existing(event, existing, existing->updated, true);
        }
        slots_.submit({}, [this, &event]() -> SyncSlots::Finish {
            nlohmann::json object = kelo_event_object(nullptr, event, now_);
            object[kImportedFrom] = event.id;
            auto created = store_.create_event(event.summary, object);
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

    // Tags the remote event with an existing back-end event (`kelo_updated`:
    // the time its link keeps). When another device tagged it first, a copy
    // imported from this very event goes to the trash, the user's own event
    // stays, and the other device's event is linked. `settled`: a back-end
    // change of a linked event is not sent in this run.
    void tag_existing(const RemoteEvent& event, const KeloEvent* existing, std::string kelo_updated, bool settled) {
        slots_.submit(
            existing->id,
            [this, &event, existing, kelo_updated = std::move(kelo_updated), settled]() mutable -> SyncSlots::Finish {
                auto tagged = remote_.tag_event(event.id, existing->id);
                auto other = tagged ? std::nullopt : taken_by_other(tagged.error());
                if (other && imported_from(*existing) == event.id) other->removed = store_.delete_event(existing->id);
                if (!tagged && !other && tagged.error().tagged_by_other) tagged = retag(event.id, existing->id);
                return [this, &event, existing, kelo_updated = std::move(kelo_updated), settled,
                        tagged = std::move(tagged), other = std::move(other)]() mutable {
                    if (other) {
                        // Not sent as a new event now.
                        handled_.insert(existing->id);
                        if (!other->removed) error(std::move(other->removed.error()));
                        return link_other(event, std::move(*other));
                    }
                    link_tagged(event, existing->id, kelo_updated, std::move(tagged), settled);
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
        link(id, {event.id, other.backend.updated, other.remote.updated, other.remote.recurring});
        known_tags_[event.id] = id;
        handled_.insert(id);
    }

    // A tag that failed still links (its remote event may hold it); the
    // sync token stays, so that the next run lists the event again and
    // writes the tag when it is missing.
    void link_tagged(const RemoteEvent& event, const std::string& kelo_id, const std::string& kelo_updated,
                     std::expected<RemoteEvent, RemoteTagError> tagged, bool settled = true) {
        std::string remote_updated = event.updated;
        bool recurring = event.recurring;
        if (tagged) {
            remote_updated = tagged->updated;
            recurring = tagged->recurring;
            known_tags_[event.id] = kelo_id;
        } else {
            error(std::move(tagged.error().text));
            pull_failed_ = true;
        }
        link(kelo_id, {event.id, kelo_updated, std::move(remote_updated), recurring});
        if (settled) handled_.insert(kelo_id);
    }

    // Links `kelo_id` to the remote event of `entry`, and only it: another
    // back-end event linked to that remote event loses its link (the push
    // phase then tells a surplus copy from an event of the user's own).
    void link(const std::string& kelo_id, MapEntry entry) {
        drop_other_links(entry.google_id, kelo_id);
        auto [at, added] = profile_.map.try_emplace(kelo_id);
        if (!added && at->second.google_id != entry.google_id) forget_reverse(at->second.google_id, kelo_id);
        at->second = std::move(entry);
    }

    void unlink(const std::string& kelo_id) {
        auto entry = profile_.map.find(kelo_id);
        if (entry == profile_.map.end()) return;
        forget_reverse(entry->second.google_id, kelo_id);
        profile_.map.erase(entry);
    }

    void forget_reverse(const std::string& remote_id, const std::string& kelo_id) {
        auto reverse = kelo_id_by_google_id_.find(remote_id);
        if (reverse != kelo_id_by_google_id_.end() && reverse->second == kelo_id) kelo_id_by_google_id_.erase(reverse);
    }

    // `kelo_id` becomes the one back-end event linked to `remote_id`.
    void drop_other_links(const std::string& remote_id, const std::string& kelo_id) {
        auto dropped = [&](const std::string& id) {
            logf("[calendar] link of {} dropped: its remote event is {}'s", id, kelo_id);
        };
        if (contested_.erase(remote_id)) {
            std::erase_if(profile_.map, [&](const auto& link) {
                const bool other = link.first != kelo_id && link.second.google_id == remote_id;
                if (other) dropped(link.first);
                return other;
            });
        } else if (auto reverse = kelo_id_by_google_id_.find(remote_id);
                   reverse != kelo_id_by_google_id_.end() && reverse->second != kelo_id) {
            dropped(reverse->second);
            profile_.map.erase(reverse->second);
        }
        kelo_id_by_google_id_[remote_id] = kelo_id;
    }

    // What an unlinked back-end event imported from a remote event that is
    // linked to another back-end event is: a surplus copy (the listing shows
    // the remote event tagged with that other, live event, and the copy still
    // matches the remote event), one not settled yet (the listing does not
    // show it so), or neither (never imported, or changed since: the user's).
    enum class Copy { None, Surplus, Unsettled };
    Copy copy_state(const KeloEvent& event) const {
        auto from = imported_from(event);
        if (!from || event.created_by != scope_.user_id) return Copy::None;
        auto owner = kelo_id_by_google_id_.find(*from);
        if (owner == kelo_id_by_google_id_.end() || owner->second == event.id) return Copy::None;
        auto listed = listed_by_id_.find(*from);
        auto tag = known_tags_.find(*from);
        if (listed == listed_by_id_.end() || tag == known_tags_.end() || tag->second != owner->second ||
            !backend_event(owner->second))
            return Copy::Unsettled;
        if (remote_twin_key(*listed->second, now_) != backend_twin_key(event)) return Copy::None;
        return Copy::Surplus;
    }

    // An unlinked live event of the scope's user that the remote event would
    // have been created as.
    std::optional<std::string> take_twin(const RemoteEvent& event) {
        if (scope_.user_id.empty()) return std::nullopt;
        if (!twins_built_) build_twins();
        if (twins_.empty()) return std::nullopt;
        auto found = twins_.find(remote_twin_key(event, now_));
        if (found == twins_.end()) return std::nullopt;
        auto& ids = found->second;
        std::erase_if(ids, [&](const std::string& id) { return profile_.map.contains(id) || handled_.contains(id); });
        // A copy imported from this event first, else the smallest id; never
        // a copy imported from another listed or linked event (that one's).
        std::optional<std::size_t> pick;
        for (std::size_t i = ids.size(); i-- > 0;) {
            auto from = imported_from(*backend_event(ids[i]));
            if (from == event.id) {
                pick = i;
                break;
            }
            if (!pick && (!from || (!listed_by_id_.contains(*from) && !kelo_id_by_google_id_.contains(*from))))
                pick = i;
        }
        if (!pick) return std::nullopt;
        std::string id = std::move(ids[*pick]);
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(*pick));
        return id;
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
        for (const KeloEvent* event : candidates) twins_[backend_twin_key(*event)].push_back(event->id);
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
            unlink(kelo_id);
            return;
        }
        if (backend_event(kelo_id)->updated != entry->second.kelo_updated) ++report_.conflicts;
        if (*done) {
            unlink(kelo_id);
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
                            unlink(id);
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
                push_unlinked(*event);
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
                        link(event.id, {remote_id, event.updated, updated->updated, updated->recurring});
                        ++report_.pushed;
                    } else if (updated.error().gone) {
                        finish_gone(event.id, plan, std::move(trashed), false);
                    } else {
                        error(std::move(updated.error().text));
                    }
                };
            });
    }

    // An event without a link: a surplus copy goes to the trash, one not
    // settled yet is read again by the next run, any other is sent.
    void push_unlinked(const KeloEvent& event) {
        switch (copy_state(event)) {
            case Copy::None: return push_new(event);
            case Copy::Unsettled: return hold_mark_before(event.updated);
            case Copy::Surplus: break;
        }
        slots_.submit(event.id, [this, &event]() -> SyncSlots::Finish {
            auto done = store_.delete_event(event.id);
            return [this, done = std::move(done)]() mutable {
                if (done) {
                    ++report_.deleted;
                } else {
                    error(std::move(done.error()));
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
                link(event.id, {created->id, event.updated, created->updated, created->recurring});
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
    // The back-end id linked to each remote id, kept as the map changes; the
    // remote ids the stored map linked from more than one back-end id.
    std::unordered_map<std::string, std::string> kelo_id_by_google_id_;
    std::unordered_set<std::string> contested_;
    std::unordered_map<std::string, const RemoteEvent*> listed_by_id_;
    // The back-end id each remote event's tag holds, as listed or as written
    // by this run.
    std::unordered_map<std::string, std::string> known_tags_;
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
