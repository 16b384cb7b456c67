#pragma once
// Reading a WebDAV multistatus answer (RFC 4918, with the sync token of
// RFC 6578) into one flat record per response. Elements are matched by
// namespace URI and local name, whatever prefix the server chose. The parser
// reaches no network, loads no DTD and substitutes no entity; a document with
// a DOCTYPE, or larger than kMaxMultistatusBytes, is refused.
#include "calendar/remote_event.h"

#include <libxml/tree.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::calendar {

inline constexpr std::string_view kDavNs = "DAV:";
inline constexpr std::string_view kCalDavNs = "urn:ietf:params:xml:ns:caldav";
inline constexpr std::string_view kAppleIcalNs = "http://apple.com/ns/ical/";
inline constexpr std::size_t kMaxMultistatusBytes = 16 * 1024 * 1024;

struct DavResponse {
    std::string href;
    std::string etag;
    std::string calendar_data;
    std::string display_name;
    std::string color;
    bool ok = false;           // the response's first status is empty or contains " 200"
    int status = 0;            // the code of the response's own status line (not a propstat's); 0 without one
    bool ok_propstat = false;  // some propstat has status 200
    bool is_calendar = false;
    bool writable = false;  // the user may write into it (all, write or write-content)

    bool operator==(const DavResponse&) const = default;
};

// True for a member that a sync-collection answer reports as removed: its own
// status is there and not 2xx, and no propstat of it has status 200.
bool dav_member_removed(const DavResponse& response);

struct Multistatus {
    std::vector<DavResponse> responses;  // in document order
    std::optional<std::string> sync_token;

    bool operator==(const Multistatus&) const = default;
};

// The responses of `body`. Properties come only from propstats whose status
// contains " 200", the last such one winning. Fails with `Other` and "O
// Google Agenda respondeu um XML inválido." for text that is no well-formed
// XML, holds a DOCTYPE or is too large.
std::expected<Multistatus, CalSourceError> parse_multistatus(std::string_view body);

// The first element, in document order, among `element` and its
// descendants, in namespace `ns` with local name `name`; null when none.
const xmlNode* find_dav_element(const xmlNode* element, std::string_view ns, std::string_view name);

}  // namespace kelo::calendar
