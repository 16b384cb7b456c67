#pragma once
// Connecting the signed-in user's calendar by a Google sign-in in the system
// browser (the calendar's own scopes and cancel slot), then finding the
// dedicated calendar "Kelo · {company}" among the account's calendars, or
// creating it, and storing the authorization and the profile.
//
// Reconnecting the same account in the same mode keeps the shown calendars;
// the sync state is kept only when the dedicated calendar stays the same.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/cal_state.h"
#include "calendar/google_calendar_client.h"
#include "calendar/profile.h"
#include "core/result.h"
#include "model/calendar_results.h"
#include "platform/credential_store.h"
#include "platform/opener.h"
#include "platform/settings_store.h"
#include "signin/browser_signin.h"
#include "signin/google_signin.h"

namespace kelo::calendar {

// openid, email, profile and three Google Calendar scopes, all three required.
const signin::GoogleSignInProfile& calendar_sign_in_profile();

// "Kelo · {company}", the company name unchanged.
std::string dedicated_calendar_name(std::string_view company_name);

// The front end's hint when it holds an "@"; else the stored profile's e-mail
// (also an empty one); else none.
std::optional<std::string> calendar_login_hint(const std::optional<std::string>& requested,
                                               const std::optional<CalProfile>& stored);

// A calendar the connection links, with its name as listed or created.
struct DedicatedCalendar {
    std::string id;
    std::string name;
};

// The listed calendar of id `linked_id` (when not empty, whatever its role),
// else the first owned one named `name`; none when neither is listed.
std::optional<DedicatedCalendar> find_dedicated_calendar(const std::vector<CalendarListEntry>& listed,
                                                         std::string_view linked_id, std::string_view name);

// The whole connection; the answer is the new status.
Result<model::CalGoogleStatus> google_calendar_connect(platform::SettingsStores& stores,
                                                       platform::CredentialStore& secrets, CalState& state,
                                                       platform::Opener& opener,
                                                       const std::optional<std::string>& login_hint,
                                                       const signin::SignInLimits& limits = {});

// Ends the calendar sign-in that waits for the browser, if any.
void cancel_google_calendar_sign_in(CalState& state);

}  // namespace kelo::calendar
