#pragma once
// Small texts of the CalDAV client beside the multistatus reader: the
// canonical and the written form of an href, the calendar id inside an
// href, calendar colours, the event that stands for a removed resource, and
// XML escaping for request bodies.
#include "calendar/remote_event.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelo::calendar {

// The one form in which a resource's href is compared and stored, so that
// every spelling a server may give of one resource's address comes out the
// same: "/c/events/a%40b%2Dc.ics", "/c/events/a@b-c.ics" and
// "https://host/c/events/a%40b%2dc.ics" all give "/c/events/a@b-c.ics".
//
// - An absolute URL ("scheme://authority...") or a network-path reference
//   ("//authority...") is reduced to its path and query (an empty path is
//   "/"): the client follows hrefs of its connection's origin only, so the
//   origin tells nothing apart. A relative reference is not resolved here
//   (callers resolve it against its collection first); a fragment is
//   dropped, as it is never sent.
// - In the path, a percent-encoded octet is decoded when it stands for a
//   character that a path segment may hold as it is (RFC 3986 pchar): the
//   unreserved ones (A-Z a-z 0-9 - . _ ~), the sub-delims ! $ & ' ( ) * + , ;
//   = and ":" and "@". RFC 3986 makes the unreserved ones equivalent in any
//   URI; the others delimit nothing inside a path segment (only "/" does),
//   and a WebDAV server names a collection's members by their decoded path
//   segments, so "%40" and "@" reach the same member. This is what makes a
//   resource written as "...%40kelo-client.ics" match its listing as
//   "...@kelo-client.ics". A segment that would decode to "." or ".." keeps
//   its dots encoded ("%2E"), as those would be dot segments.
// - Never decoded: "%2F" (it would split a segment), "%25" (it would begin
//   a new escape), "%3F" and "%23" (query and fragment), and every octet
//   outside pchar (blanks, non-ASCII bytes, "[", "]", ...). Those stay
//   encoded, with upper-case hex.
// - A byte that may not stand in a path as it is (a blank, a control or
//   non-ASCII byte, a quote, a backslash, "<", ">", "[", "]", "^", "{", "|",
//   "}", "`") is encoded, and so is a "%" that two hex digits do not follow.
// - In the query only the unreserved characters are decoded, as '&' and '='
//   may delimit there; the rest is normalised as in the path.
// The same input always gives the same text, and a canonical href gives
// itself.
std::string caldav_canonical_href(std::string_view href);

// The spelling in which this client writes a path (as a create names its
// resource): each segment percent-decoded and encoded again with every byte
// outside the unreserved set as %XX, so "/c/events/k1@kelo-client.ics" and
// "/c/events/k1%40kelo%2Dclient.ics" give "/c/events/k1%40kelo-client.ics".
// "%2F" stays inside its segment; "." and ".." segments as they are stay
// dot segments. A query stays as it is.
std::string caldav_written_href(std::string_view href);

// The id in ".../calendar/dav/<id>/events...", percent-decoded; none when the
// href has no such part or the id is no valid UTF-8.
std::optional<std::string> caldav_calendar_id_from_href(std::string_view href);

// "#RRGGBBAA" (nine ASCII characters) cut to "#RRGGBB"; anything else as it is.
std::string caldav_color(std::string_view color);

// A RemoteEvent with `href` as id, status "cancelled" and nothing else.
RemoteEvent caldav_removed_event(std::string_view href);

// '&', '<', '>' and '"' as entity references; the apostrophe stays.
std::string xml_escape(std::string_view text);

}  // namespace kelo::calendar
