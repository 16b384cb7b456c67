#pragma once
// Connecting the signed-in user's calendar to Google's CalDAV service with
// the app password of a Google mail account that is set up in the mail
// client. Only a password account whose IMAP server is Google's is taken,
// so that no other provider's password is ever sent to Google. No calendar
// is created: when none fits, the connection has no dedicated calendar until
// the user chooses one.
//
// The new profile is written before the Google authorization of the key is
// removed, so a failed write leaves the old connection whole.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/cal_state.h"
#include "core/result.h"
#include "model/calendar_results.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

namespace kelo::calendar {

// imap.gmail.com or imap.googlemail.com, ASCII letters case-blind, one
// trailing "." allowed.
bool is_google_imap_host(std::string_view host);

// A calendar that may receive the back end's events: writable, neither the
// primary calendar of `email` nor a Classroom calendar.
bool usable_mail_calendar(const model::CalendarChoice& calendar, std::string_view email);

// The first usable calendar of id `linked_id`, else the first usable one
// named `name` exactly; none otherwise.
std::optional<model::CalendarChoice> find_mail_calendar(const std::vector<model::CalendarChoice>& listed,
                                                        std::string_view linked_id, std::string_view name,
                                                        std::string_view email);

// The whole connection through the mail account `account_id`; the answer is
// the new status.
Result<model::CalGoogleStatus> google_calendar_connect_mail(platform::SettingsStores& stores,
                                                            platform::CredentialStore& secrets, CalState& state,
                                                            const std::string& account_id);

}  // namespace kelo::calendar
