#include "calendar/caldav_calendar.h"

#include "calendar/dav_text.h"
#include "calendar/event_times.h"
#include "calendar/ics_reader.h"
#include "calendar/ics_writer.h"
#include "calendar/source_error.h"
#include "core/log.h"
#include "platform/random.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace kelo::calendar {

namespace {

constexpr std::string_view kEmptyEvent = "O Google devolveu um evento vazio.";
constexpr std::string_view kCalDavCalendarGone =
    "A agenda do Kelo não está mais no seu Google. Escolha outra no painel.";

ListChangesError listing_error(const CalSourceError& e) {
    if (e.kind == CalSourceError::Kind::SyncReset) return {ListChangesError::Kind::Reset, {}};
    if (e.kind == CalSourceError::Kind::NotFound)
        return {ListChangesError::Kind::Failed, std::string(kCalDavCalendarGone)};
    return {ListChangesError::Kind::Failed, cal_source_error_text(e)};
}

bool strong_etag(std::string_view etag) { return !etag.empty() && !etag.starts_with("W/"); }

// If-Match compares strongly (RFC 9110), so a weak ETag could never match:
// then only the resource's existence is required.
std::string if_match_value(const std::optional<std::string>& etag) {
    if (!etag || !strong_etag(*etag)) return "*";
    return *etag;
}

// The event a resource's text gives, without its last-change time: two texts
// that give the same describe one event.
std::optional<RemoteEvent> event_content(const std::string& href, std::string_view data) {
    auto event = parse_ics_events(href, data);
    if (!event) return std::nullopt;
    event->updated.clear();
    return std::move(*event);
}

}  // namespace

CalDavCalendar::CalDavCalendar(const CalDavConnection& connection, std::string calendar_id)
    : connection_(connection), calendar_id_(std::move(calendar_id)) {}

std::expected<std::string, CalSourceError> CalDavCalendar::collection_url() const {
    auto path = caldav_events_path(calendar_id_);
    if (!path) return std::unexpected(path.error());
    return caldav_url(connection_, *path);
}

std::expected<CalDavCalendar::Resource, CalSourceError> CalDavCalendar::resource(const std::string& collection,
                                                                                 std::string_view href) const {
    auto url = caldav_href_url(connection_, collection, href);
    if (!url) return std::unexpected(url.error());
    std::string id = caldav_canonical_href(*url);
    return Resource{std::move(*url), std::move(id)};
}

std::expected<std::string, CalSourceError> CalDavCalendar::written_url(const std::string& collection,
                                                                       const std::string& id) const {
    // A member of the collection is named as the create names it, after the
    // collection's own URL as it stands.
    const std::string collection_id = caldav_canonical_href(collection);
    if (id.starts_with(collection_id))
        return collection + caldav_written_href(std::string_view(id).substr(collection_id.size()));
    return caldav_href_url(connection_, collection, caldav_written_href(id));
}

std::expected<CalDavCalendar::Target, CalSourceError> CalDavCalendar::target(const std::string& collection,
                                                                             const std::string& id) const {
    {
        std::lock_guard lock(listed_mu_);
        if (auto it = listed_urls_.find(id); it != listed_urls_.end()) return Target{it->second, std::nullopt};
    }
    auto written = written_url(collection, id);
    if (!written) return std::unexpected(written.error());
    auto canonical = caldav_href_url(connection_, collection, id);
    if (!canonical) return std::unexpected(canonical.error());
    Target out{std::move(*written), std::nullopt};
    if (*canonical != out.url) out.fallback = std::move(*canonical);
    return out;
}

void CalDavCalendar::keep_spelling(const std::string& collection, const std::string& id, std::string url) const {
    auto written = written_url(collection, id);
    std::lock_guard lock(listed_mu_);
    if (written && *written == url) {
        listed_urls_.erase(id);
    } else {
        listed_urls_.insert_or_assign(id, std::move(url));
    }
}

std::expected<CalDavReply, CalSourceError> CalDavCalendar::get_target(Target& target) const {
    auto got = caldav_get(connection_, target.url);
    if (!got && got.error().kind == CalSourceError::Kind::NotFound && target.fallback) {
        target.url = std::move(*target.fallback);
        target.fallback.reset();
        got = caldav_get(connection_, target.url);
    }
    target.fallback.reset();
    return got;
}

std::string CalDavCalendar::canonical_id(const std::string& remote_id) const {
    auto collection = collection_url();
    if (!collection) return remote_id;
    auto named = resource(*collection, remote_id);
    return named ? std::move(named->id) : remote_id;
}

std::optional<CalDavCalendar::ListedCopy> CalDavCalendar::take_listed(const std::string& id) const {
    std::lock_guard lock(listed_mu_);
    auto it = listed_.find(id);
    if (it == listed_.end()) return std::nullopt;
    ListedCopy copy = std::move(it->second);
    listed_.erase(it);
    return copy;
}

// Only a strong ETag lets a PUT find out that the copy is no longer current.
void CalDavCalendar::keep_listed(std::string id, const DavResponse& response) const {
    if (!strong_etag(response.etag)) return;
    std::lock_guard lock(listed_mu_);
    listed_.insert_or_assign(std::move(id), ListedCopy{response.calendar_data, response.etag});
}

std::expected<RemoteEvent, std::string> CalDavCalendar::fetch_event(const std::string& url,
                                                                    const std::string& id) const {
    auto got = caldav_get(connection_, url);
    if (!got) return std::unexpected(cal_source_error_text(got.error()));
    auto event = parse_ics_events(id, got->body);
    if (!event) return std::unexpected(std::string(kEmptyEvent));
    return std::move(*event);
}

std::expected<RemoteChanges, ListChangesError> CalDavCalendar::list_changes(
    const std::optional<std::string>& sync_token) const {
    auto collection = collection_url();
    if (!collection) return std::unexpected(listing_error(collection.error()));
    auto answer =
        caldav_multistatus_request(connection_, "REPORT", *collection, "1", caldav_sync_collection_body(sync_token));
    if (!answer) {
        ListChangesError failed = listing_error(answer.error());
        if (answer.error().server_fault) failed.kind = ListChangesError::Kind::ServerFailed;
        return std::unexpected(std::move(failed));
    }

    // The multigets and later requests name the members as the listing
    // spelled them; the events' ids are the members' canonical hrefs.
    const std::string collection_id = caldav_canonical_href(*collection);
    auto member = [&](const DavResponse& r) -> std::optional<Resource> {
        if (r.href.empty() || r.href.ends_with("/events/")) return std::nullopt;
        auto named = resource(*collection, r.href);
        if (!named || named->id == collection_id) return std::nullopt;
        return std::move(*named);
    };
    // A full listing names the current members only, even from a server
    // that also reports the ones it once removed.
    const bool since_token = sync_token && !sync_token->empty();
    std::vector<std::string> changed, changed_ids, removed;
    for (const auto& r : answer->responses) {
        auto named = member(r);
        if (!named) continue;
        if (r.ok) {
            changed.push_back(r.href);
            changed_ids.push_back(named->id);
            keep_spelling(*collection, named->id, std::move(named->url));
        } else if (since_token && dav_member_removed(r)) {
            removed.push_back(std::move(named->id));
        }
    }

    RemoteChanges out;
    out.next_sync_token = answer->sync_token;
    // A member that the reader refuses, or that the multiget leaves without
    // calendar data, is still on the server: it is named as unreadable, so
    // that a full listing does not take it for removed.
    auto unreadable = [&](std::string id) {
        logf("[calendar] a listed CalDAV entry could not be read; kept as unchanged: {}", id);
        out.unreadable_ids.push_back(std::move(id));
    };
    std::unordered_set<std::string> answered;  // the ids of the members the multigets answered
    for (std::size_t at = 0; at < changed.size(); at += kCalDavMultigetBatch) {
        const auto end =
            changed.begin() + static_cast<std::ptrdiff_t>(std::min(changed.size(), at + kCalDavMultigetBatch));
        const std::vector<std::string> batch(changed.begin() + static_cast<std::ptrdiff_t>(at), end);
        auto got = caldav_multistatus_request(connection_, "REPORT", *collection, "1", caldav_multiget_body(batch));
        if (!got) return std::unexpected(listing_error(got.error()));
        for (const auto& r : got->responses) {
            if (!r.ok || r.calendar_data.empty()) continue;
            auto named = member(r);
            if (!named) continue;
            std::string id = std::move(named->id);
            if (!answered.insert(id).second) continue;
            if (auto event = parse_ics_events(id, r.calendar_data)) {
                out.events.push_back(std::move(*event));
                keep_listed(std::move(id), r);
            } else {
                unreadable(std::move(id));
            }
        }
    }
    for (auto& id : changed_ids) {
        if (!answered.contains(id)) unreadable(std::move(id));
    }
    for (const auto& href : removed) out.events.push_back(caldav_removed_event(href));
    return out;
}

std::expected<RemoteEvent, std::string> CalDavCalendar::create_event(const nlohmann::json& event) const {
    auto collection = caldav_events_path(calendar_id_);
    if (!collection) return std::unexpected(cal_source_error_text(collection.error()));
    const std::string uid = event_kelo_id(event).value_or(platform::uuid_v4()) + "@kelo-client";
    auto segment = caldav_path_segment(uid, "");
    if (!segment) return std::unexpected(cal_source_error_text(segment.error()));
    const std::string url = caldav_url(connection_, *collection + *segment + ".ics");
    // The id is the resource's path, in the form a listing gives it.
    const std::string id = caldav_canonical_href(url);
    auto put = caldav_put(connection_, url, write_vcalendar(uid, event, utc_now().seconds), {.create_only = true});
    if (!put) return std::unexpected(cal_source_error_text(put.error()));
    if (*put == PutOutcome::PreconditionFailed) {
        auto updated = update_at(Target{url, std::nullopt}, id, event);
        if (!updated) return std::unexpected(std::move(updated.error().text));
        return std::move(*updated);
    }
    return fetch_event(url, id);
}

std::expected<RemoteEvent, RemoteUpdateError> CalDavCalendar::update_at(Target target, const std::string& id,
                                                                        const nlohmann::json& event) const {
    auto failed = [](const CalSourceError& e) {
        // 404, or 410 Gone: the resource is no longer there.
        const bool gone = e.kind == CalSourceError::Kind::NotFound || e.kind == CalSourceError::Kind::SyncReset;
        return std::unexpected(RemoteUpdateError{cal_source_error_text(e), gone});
    };
    // A change made by another client since the text was read (by the GET or
    // the listing) is not overwritten: the PUT then fails its precondition
    // and the patch is made again on a text read anew, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<ListedCopy> base = attempt == 0 ? take_listed(id) : std::nullopt;
        if (!base) {
            auto got = get_target(target);
            if (!got) return failed(got.error());
            base = ListedCopy{std::move(got->body), got->etag.value_or("")};
        }
        std::string patched = patch_ics_event(base->data, event, utc_now().seconds);
        // A change the event already holds is not written: a write would
        // only move its last-change time and make every other client that
        // syncs this calendar read it again.
        if (auto before = event_content(id, base->data); before && before == event_content(id, patched)) {
            auto current = parse_ics_events(id, base->data);
            return std::move(*current);
        }
        auto put = caldav_put(connection_, target.url, patched,
                              {.create_only = false, .if_match = if_match_value(base->etag)});
        if (!put) return failed(put.error());
        if (*put != PutOutcome::Stored) continue;
        auto stored = fetch_event(target.url, id);
        if (!stored) return std::unexpected(RemoteUpdateError{std::move(stored.error())});
        return std::move(*stored);
    }
    return std::unexpected(RemoteUpdateError{"O Google Agenda respondeu 412 Precondition Failed."});
}

std::expected<RemoteEvent, RemoteUpdateError> CalDavCalendar::update_event(const std::string& remote_id,
                                                                           const nlohmann::json& event) const {
    auto collection = collection_url();
    if (!collection) return std::unexpected(RemoteUpdateError{cal_source_error_text(collection.error())});
    auto named = resource(*collection, remote_id);
    if (!named) return std::unexpected(RemoteUpdateError{cal_source_error_text(named.error())});
    auto to = target(*collection, named->id);
    if (!to) return std::unexpected(RemoteUpdateError{cal_source_error_text(to.error())});
    return update_at(std::move(*to), named->id, event);
}

std::expected<RemoteEvent, RemoteTagError> CalDavCalendar::tag_event(const std::string& remote_id,
                                                                     const std::string& kelo_id) const {
    auto failed = [](std::string text) { return std::unexpected(RemoteTagError{std::move(text), std::nullopt}); };
    auto collection = collection_url();
    if (!collection) return failed(cal_source_error_text(collection.error()));
    auto named = resource(*collection, remote_id);
    if (!named) return failed(cal_source_error_text(named.error()));
    const std::string& id = named->id;
    auto to = target(*collection, id);
    if (!to) return failed(cal_source_error_text(to.error()));
    const nlohmann::json body = remote_tag_body(kelo_id);
    // The tag the event had when it was first read here: a different one
    // found after a failed precondition was written by another client.
    std::optional<std::string> first_tag;
    std::optional<ListedCopy> base = take_listed(id);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!base) {
            auto got = get_target(*to);
            if (!got) return failed(cal_source_error_text(got.error()));
            base = ListedCopy{std::move(got->body), got->etag.value_or("")};
        }
        auto current = parse_ics_events(id, base->data);
        if (!current) return failed(std::string(kEmptyEvent));
        if (attempt == 0) {
            first_tag = current->kelo_event_id;
        } else if (current->kelo_event_id && current->kelo_event_id != first_tag) {
            if (*current->kelo_event_id == kelo_id) return std::move(*current);
            return std::unexpected(
                RemoteTagError{"O Google Agenda respondeu 412 Precondition Failed.", std::move(*current)});
        }
        auto put = caldav_put(connection_, to->url, patch_ics_event(base->data, body, utc_now().seconds),
                              {.create_only = false, .if_match = if_match_value(base->etag)});
        if (!put) return failed(cal_source_error_text(put.error()));
        if (*put == PutOutcome::Stored) {
            auto stored = fetch_event(to->url, id);
            if (!stored) return failed(std::move(stored.error()));
            return std::move(*stored);
        }
        base.reset();
    }
    return failed("O Google Agenda respondeu 412 Precondition Failed.");
}

std::expected<void, std::string> CalDavCalendar::delete_event(const std::string& remote_id) const {
    auto collection = collection_url();
    if (!collection) return std::unexpected(cal_source_error_text(collection.error()));
    auto named = resource(*collection, remote_id);
    if (!named) return std::unexpected(cal_source_error_text(named.error()));
    auto to = target(*collection, named->id);
    if (!to) return std::unexpected(cal_source_error_text(to.error()));
    take_listed(named->id);
    auto done = caldav_delete(connection_, to->url);
    if (!done && done.error().kind == CalSourceError::Kind::NotFound && to->fallback)
        done = caldav_delete(connection_, *to->fallback);
    if (done) return {};
    const auto kind = done.error().kind;
    if (kind == CalSourceError::Kind::NotFound || kind == CalSourceError::Kind::SyncReset) return {};
    return std::unexpected(cal_source_error_text(done.error()));
}

}  // namespace kelo::calendar
