#pragma once
// The calendar's state for one run, shared by every calendar command: its own
// Google sign-in state (the client is the mail sign-in's, the attempts and
// the access tokens are the calendar's), the Google Calendar API client, the
// address of Google's CalDAV service and the lock that lets one sync run at a
// time in this process (cal_sync_now adds a file lock for other processes).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "calendar/google_calendar_client.h"
#include "signin/google_signin.h"

namespace kelo::calendar {

// Google's Calendar API, version 3.
inline constexpr std::string_view kGoogleCalendarApiBase = "https://www.googleapis.com/calendar/v3";
// Google's CalDAV service; the paths under it start with "/calendar/dav/".
inline constexpr std::string_view kGoogleCalDavBase = "https://www.google.com";

struct CalStateConfig {
    std::string google_calendar_base{kGoogleCalendarApiBase};
    std::string caldav_base{kGoogleCalDavBase};
};

// The built-in addresses; KELO_GOOGLE_CALENDAR_URL and KELO_GOOGLE_CALDAV_URL
// replace them when set and not blank (tests point them at loopback servers).
CalStateConfig cal_state_config_from_env();

struct CalState {
    explicit CalState(const CalStateConfig& config = {}, signin::SharedGoogleClient client = nullptr)
        : google_sign_in(std::make_shared<signin::GoogleSignInState>(std::move(client))),
          google_api(google_calendar_api_new(config.google_calendar_base)),
          caldav_base(config.caldav_base) {}

    std::shared_ptr<signin::GoogleSignInState> google_sign_in;
    const GoogleCalendarClient google_api;
    const std::string caldav_base;
    std::mutex sync_lock;  // one calendar sync at a time in this process
};

}  // namespace kelo::calendar
