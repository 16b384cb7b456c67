#pragma once
// The calendar connection as the front end sees it: the account's calendars
// as choices (through the Google Calendar API or CalDAV, as the profile's
// credentials say), marked against the profile, with the warnings about the
// dedicated calendar; and the choice of the dedicated calendar.
//
// The status never writes: its failure texts and warnings live only in the
// answer's last_error. Choosing the calendar that is already dedicated keeps
// the sync state; any other choice starts a new sync history.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/cal_state.h"
#include "calendar/google_calendar_client.h"
#include "calendar/profile.h"
#include "core/result.h"
#include "model/calendar_results.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

namespace kelo::calendar {

inline constexpr std::string_view kConnectCalendarFirst = "Conecte o Google Agenda primeiro.";

// The user's calendar list with the state's Google Calendar API client.
std::expected<std::vector<CalendarListEntry>, CalSourceError> fetch_google_calendar_list(const CalState& state,
                                                                                         std::string_view token);

// The entries as choices in the same order; writable for the roles "owner"
// and "writer".
std::vector<model::CalendarChoice> calendar_choices_from_list(const std::vector<CalendarListEntry>& entries);

// The account's calendars, none marked. Google: the cached access token (else
// a refresh); an Unauthorized listing is retried once after a forced refresh.
Result<std::vector<model::CalendarChoice>> list_calendar_choices(const CalState& state,
                                                                 const CalendarCredentials& credentials);

// Sets `dedicated` (the id is the profile's calendar_id) and `shown` (another
// calendar in the profile's shown list) and moves the dedicated one first,
// the others keeping their order.
void mark_calendar_choices(std::vector<model::CalendarChoice>& choices, const CalProfile& profile);

// The status of no connection; `available` when a Google client is set.
model::CalGoogleStatus not_connected_status(const CalState& state);

// The status of a stored profile; never fails.
model::CalGoogleStatus calendar_status(CalState& state, platform::CredentialStore& secrets, const std::string& key,
                                       const CalProfile& profile);

// The signed-in user's status (not connected without a profile).
Result<model::CalGoogleStatus> google_calendar_status(platform::SettingsStores& stores,
                                                      platform::CredentialStore& secrets, CalState& state);

// Points the profile at `calendar_id` named `calendar_name`: another calendar
// than the linked one drops the sync state (sync token, back-end mark, event
// map, last sync and last error); the id leaves `shown`.
void link_dedicated_calendar(CalProfile& profile, const std::string& calendar_id, const std::string& calendar_name);

// The listed choice that may become the dedicated calendar: present (ids
// compared exactly), writable and not the account's primary or a Classroom
// calendar, checked in that order.
Result<model::CalendarChoice> dedicated_choice(const std::vector<model::CalendarChoice>& choices,
                                               std::string_view calendar_id, std::string_view email);

// Makes `calendar_id` the signed-in user's dedicated calendar and answers the
// new status. A connection that changed account or mode meanwhile is left
// as it is.
Result<model::CalGoogleStatus> set_dedicated_calendar(platform::SettingsStores& stores,
                                                      platform::CredentialStore& secrets, CalState& state,
                                                      const std::string& calendar_id);

}  // namespace kelo::calendar
