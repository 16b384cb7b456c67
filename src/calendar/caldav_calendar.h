#pragma once
// The RemoteCalendar of one CalDAV calendar: its events collection is
// "/calendar/dav/{calendar id}/events/" under the connection's base URL, and
// the id of every event it returns is the href of the event's resource,
// resolved against the collection, in the form of caldav_canonical_href
// (whatever spelling the server lists it under). The operations take an id
// in any spelling; canonical_id brings a stored one to that form.
//
// Requests name a member as the server spelled its href in this run's
// listing, else as this client writes it (caldav_written_href, the spelling
// of the create's PUT), and, when that one is not found, in the canonical
// spelling: so a server that compares paths byte for byte finds the members
// it lists and the ones this client created, and a member that another
// client wrote under an "@" that this one would encode.
//
// - list_changes: a sync-collection REPORT (RFC 6578) with the token, then
//   calendar-multiget REPORTs of kCalDavMultigetBatch hrefs for the added and
//   changed members; removed members (own status not 2xx, no 200 propstat)
//   come last as cancelled events (only when listing since a token). Members
//   with an empty href, or one that leaves the connection's origin, are
//   skipped. A member whose calendar data cannot be read (or is not
//   answered) is named in `unreadable_ids` and logged. An expired or unknown
//   token gives `Reset`; a 5xx to the sync-collection REPORT gives
//   `ServerFailed`.
// - create_event: PUT with If-None-Match: * of "{back-end id or a random
//   UUID}@kelo-client" as UID. A 412 means the resource of that UID exists
//   already (an earlier create whose answer was lost): it is updated instead.
// - update_event: GET, patch the main VEVENT, PUT with If-Match and the ETag
//   of the GET; when another client changed it in between (412), one more GET
//   and patch, then the change fails. A 404 or 410 to the GET or the PUT
//   says the event is gone. The first change of a member that a listing of
//   this calendar read with a strong ETag starts from that copy instead of
//   the GET: If-Match then refuses it when another client changed the event
//   since, and the GET and patch follow as after any 412.
//   An update that the event already holds is not written.
// - tag_event: as update_event, but after a failed precondition the event
//   read anew is tagged only when no other client tagged it meanwhile; a
//   tag of another back-end id found then is answered as such, unwritten.
// - delete_event: DELETE; a resource already gone counts as deleted.
// Created and updated events are read back with a GET and returned as the
// server stored them.
//
// The copies of what the listings read (calendar data and ETag of each
// member) and the listed spellings that differ from the written ones are the
// one state the calendar keeps between calls: each copy is used once and
// dropped by any write to its member; all go with the calendar at the end of
// its run. Calls may come from several threads at once.
#include "calendar/caldav_client.h"
#include "calendar/sources.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelo::calendar {

class CalDavCalendar final : public RemoteCalendar {
public:
    // `connection` is borrowed and must outlive the calendar.
    CalDavCalendar(const CalDavConnection& connection, std::string calendar_id);

    std::expected<RemoteChanges, ListChangesError> list_changes(
        const std::optional<std::string>& sync_token) const override;
    std::expected<RemoteEvent, std::string> create_event(const nlohmann::json& event) const override;
    std::expected<RemoteEvent, RemoteUpdateError> update_event(const std::string& remote_id,
                                                               const nlohmann::json& event) const override;
    std::expected<void, std::string> delete_event(const std::string& remote_id) const override;
    std::expected<RemoteEvent, RemoteTagError> tag_event(const std::string& remote_id,
                                                         const std::string& kelo_id) const override;
    // An id that does not resolve to the connection's origin stays as it is.
    std::string canonical_id(const std::string& remote_id) const override;

private:
    struct ListedCopy {
        std::string data;
        std::string etag;  // the one it was read with
    };

    // The copy of the member of id `id` that a listing read, taken out.
    std::optional<ListedCopy> take_listed(const std::string& id) const;
    void keep_listed(std::string id, const DavResponse& response) const;

    // The URL of the resource `href` names, and its id.
    struct Resource {
        std::string url, id;
    };
    std::expected<Resource, CalSourceError> resource(const std::string& collection, std::string_view href) const;
    // Where the requests for the member of id `id` go: `url`, and `fallback`
    // when that is not found (until one of them answers).
    struct Target {
        std::string url;
        std::optional<std::string> fallback;
    };
    std::expected<Target, CalSourceError> target(const std::string& collection, const std::string& id) const;
    // The member's URL in this client's spelling.
    std::expected<std::string, CalSourceError> written_url(const std::string& collection, const std::string& id) const;
    // Keeps how a listing spelled the member of id `id` when that differs
    // from the written spelling.
    void keep_spelling(const std::string& collection, const std::string& id, std::string url) const;
    std::expected<CalDavReply, CalSourceError> get_target(Target& target) const;

    std::expected<RemoteEvent, std::string> fetch_event(const std::string& url, const std::string& id) const;
    std::expected<RemoteEvent, RemoteUpdateError> update_at(Target target, const std::string& id,
                                                            const nlohmann::json& event) const;
    std::expected<std::string, CalSourceError> collection_url() const;

    const CalDavConnection& connection_;
    std::string calendar_id_;
    mutable std::mutex listed_mu_;
    mutable std::unordered_map<std::string, ListedCopy> listed_;        // by member id
    mutable std::unordered_map<std::string, std::string> listed_urls_;  // member id -> URL as listed
};

}  // namespace kelo::calendar
