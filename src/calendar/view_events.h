#pragma once
// The events of the calendar view: for the time window on screen, the events
// of the further calendars the signed-in user chose to show, from the
// connected Google account, as one flat list.
//
// Only reads: no profile, no last error, no cache and no event is written.
// The one lasting effect is the access token cached in the profile key's
// token state when a listing had to renew it.
#include <string_view>
#include <vector>

#include "calendar/cal_state.h"
#include "core/result.h"
#include "model/calendar_results.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

namespace kelo::calendar {

// The window's bounds must be RFC 3339 date-times with an offset ("Z" or
// "±HH:MM") in the years 0 to 9999 once in UTC, and `time_max` must come after
// `time_min`; otherwise the answer is a refusal and nothing is read or sent.
//
// Then, in this order:
// - no profile (not connected), or no shown calendar other than the
//   dedicated one: the empty list, before any credential is read;
// - the profile's credentials (calendar_credentials); their failure is the
//   answer;
// - each shown calendar but the dedicated one, in the stored order (a
//   calendar shown twice is listed twice), one after the other:
//   Google API: the key's access token (the cached one while it lasts), the
//   calendar's single events between the bounds as given, ordered by start;
//   an answer 401 renews the token once by force and lists again.
//   CalDAV: a calendar-query of the window, bounds in UTC, with each series
//   as its instances in the window, expanded by the server or, when it
//   answers with the series' main event or fails on the expansion, here
//   (caldav_events_in_range).
//   A calendar that is gone contributes nothing; any other failure of one
//   calendar is the answer, and the items of earlier calendars are dropped.
// The items keep the order of the calendars and, within one, of the source.
Result<std::vector<model::CalendarEventItem>> calendar_view_events(platform::SettingsStores& stores,
                                                                   platform::CredentialStore& secrets, CalState& state,
                                                                   std::string_view time_min,
                                                                   std::string_view time_max);

}  // namespace kelo::calendar
