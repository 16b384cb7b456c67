#pragma once
// One two-way sync of the signed-in user's dedicated calendar with the back
// end's events, as the front end asks for it: the checks that a sync makes
// sense, the two sources of the run, the engine, and the write-back of the
// engine's results into the profile without overwriting what other calendar
// commands changed meanwhile.
//
// One sync at a time: the state's lock within this process and a file lock
// ("calendar-sync.lock" in the data folder) against other running instances.
// A sync that finds the lock of another instance taken fails at once with a
// text that says so. One that finds this process's lock taken, or that has
// nothing to do (no profile, no dedicated calendar, the primary or a
// Classroom calendar), answers the empty report at once and logs why.
#include <optional>
#include <string>
#include <vector>

#include "calendar/cal_state.h"
#include "core/result.h"
#include "model/calendar_results.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"

namespace kelo::calendar {

// What the sync needs of the back-end client: no token means not signed in.
struct BackendAccess {
    std::string base_url;
    std::optional<std::string> token;
    std::optional<std::string> locale;
};

inline constexpr std::string_view kSyncLockName = "calendar-sync";

// Fails only before the sources are built (another instance syncing, no
// company or user, an unreadable store, no back-end token) or when the results cannot be written back; every
// failure of the sync itself is inside the report and the profile.
Result<model::CalSyncReport> sync_calendar_now(CalState& state, platform::SettingsStores& stores,
                                               platform::CredentialStore& secrets, const BackendAccess& backend,
                                               const std::vector<std::string>& card_ids);

}  // namespace kelo::calendar
