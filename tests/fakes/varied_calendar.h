#pragma once
// Generated calendar resources that look like a real user's calendar, for
// tests and benchmarks of a sync against a CalDAV server: event `i` of a
// seeded mix of timed events in named zones (with their VTIMEZONE), all-day
// events, weekly series with one moved occurrence, meetings with an
// organizer and attendees, and long descriptions folded at 75 octets;
// summaries, names and places with Portuguese accents. The same `i` always
// gives the same text.
#include <string>

namespace kelo::test {

// The UID of event `i`: "gerado-{i}@exemplo.com.br".
std::string varied_event_uid(int i);
// The file name of its resource: "gerado-{i}.ics".
std::string varied_event_file(int i);
// The VCALENDAR text of event `i` (CRLF line ends).
std::string varied_vcalendar(int i);

}  // namespace kelo::test
