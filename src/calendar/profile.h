#pragma once
// The calendar link of one user in one company: the profile kept in the
// settings file "calendar.json" under the profile key ("{database}:{user
// id}"), the Google refresh token in the credential store, and the
// credentials a sync or a listing signs in with.
//
// Every read-change-write of one profile runs under that key's lock (one per
// key in the process) inside one update of the store, which also holds the
// file's lock against other running instances, so no change of a racing
// command is lost. A stored profile that cannot be read counts as absent;
// before a new profile replaces it, it is kept under "{key}:unreadable" (then
// ":unreadable:2", ...), which no profile key can be, since the database and
// the user id never contain ":".
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calendar/cal_state.h"
#include "calendar/caldav_client.h"
#include "core/result.h"
#include "json/json.h"
#include "model/calendar_results.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "signin/google_signin.h"
#include "signin/google_token.h"
#include "signin/refresh_error.h"

namespace kelo::calendar {

inline constexpr std::string_view kCalendarStore = "calendar.json";
inline constexpr std::string_view kSessionStore = "session.json";
inline constexpr std::string_view kCalendarSecretService = "kelo-client-calendar";

// One link of the event map: the remote event of a back-end event, the two
// last-change texts the sync saw last and whether the remote event is a
// series (whose start and end the sync leaves alone).
struct MapEntry {
    std::string google_id;
    std::string kelo_updated;
    std::string google_updated;
    bool recurring = false;

    bool operator==(const MapEntry&) const = default;
};

struct CalProfile {
    std::string email;  // the Google account; in mode "caldav" also the CalDAV user
    std::string calendar_id;
    std::string calendar_name;
    std::vector<std::string> shown;
    std::optional<std::string> sync_token;
    std::string kelo_mark;
    std::map<std::string, MapEntry> map;  // back-end event id -> link
    std::string last_sync;
    std::string last_error;
    std::string mode;  // "" (Google Calendar API) or "caldav"
    std::string mail_account_id;

    bool operator==(const CalProfile&) const = default;
};

constexpr auto json_record(kelo::json::Tag<MapEntry>) {
    using R = MapEntry;
    return kelo::json::record<R>(
        "MapEntry", kelo::json::field("google_id", &R::google_id), kelo::json::field("kelo_updated", &R::kelo_updated),
        kelo::json::field("google_updated", &R::google_updated), kelo::json::defaulted("recurring", &R::recurring));
}

constexpr auto json_record(kelo::json::Tag<CalProfile>) {
    using R = CalProfile;
    return kelo::json::record<R>(
        "CalProfile", kelo::json::field("email", &R::email), kelo::json::field("calendar_id", &R::calendar_id),
        kelo::json::field("calendar_name", &R::calendar_name), kelo::json::field("shown", &R::shown),
        kelo::json::field("sync_token", &R::sync_token), kelo::json::field("kelo_mark", &R::kelo_mark),
        kelo::json::field("map", &R::map), kelo::json::field("last_sync", &R::last_sync),
        kelo::json::field("last_error", &R::last_error), kelo::json::defaulted("mode", &R::mode),
        kelo::json::defaulted("mail_account_id", &R::mail_account_id));
}

}  // namespace kelo::calendar

KELO_JSON_EXTERN_CODEC(kelo::calendar::CalProfile);

namespace kelo::calendar {

// The signed-in user and company, from the session file (never stored).
struct CalendarIdentity {
    std::string database;
    std::string user_id;
    std::string company_name;  // the tenant's non-blank name, else the database

    bool operator==(const CalendarIdentity&) const = default;
};

Result<CalendarIdentity> calendar_session_identity(platform::SettingsStores& stores);

// "{database}:{user id}"; an identity with ":" in either part is refused, so
// that no two identities share a key.
Result<std::string> cal_profile_key(std::string_view database, std::string_view user_id);

struct LoadedProfile {
    std::string key;
    std::string company_name;
    std::optional<CalProfile> profile;
};

Result<LoadedProfile> load_cal_profile(platform::SettingsStores& stores);
// None when the key holds nothing or nothing readable.
Result<std::optional<CalProfile>> read_cal_profile(platform::SettingsStores& stores, const std::string& key);
Result<void> write_cal_profile(platform::SettingsStores& stores, const std::string& key, const CalProfile& profile);
Result<void> delete_cal_profile(platform::SettingsStores& stores, const std::string& key);
// Reads the profile (none when absent or unreadable), lets `change` edit it
// (leaving none removes it) and writes it back, all under the key's lock and
// the store's. A failure of `change` writes nothing and is the result.
Result<void> update_cal_profile(platform::SettingsStores& stores, const std::string& key,
                                const std::function<Result<void>(std::optional<CalProfile>&)>& change);

// The Google refresh token of a profile key. No entry:
// "A conexão com o Google Agenda não foi encontrada; conecte de novo."; any
// other failure of the credential store has its own text.
Result<std::string> read_calendar_token(platform::CredentialStore& secrets, const std::string& key);
Result<void> store_calendar_token(platform::CredentialStore& secrets, const std::string& key,
                                  const std::string& refresh_token);
// Failures are ignored.
void delete_calendar_token(platform::CredentialStore& secrets, const std::string& key);

struct GoogleCalendarCredentials {
    std::string email;
    std::string refresh_token;
    std::shared_ptr<signin::GoogleTokenState> token_state;  // shared by every use of the key
    signin::SharedGoogleClient oauth_client;
};

using CalendarCredentials = std::variant<CalDavConnection, GoogleCalendarCredentials>;

// Mode exactly "caldav": the mail account's app password at the state's
// CalDAV address; any other mode: the stored refresh token, the key's token
// state and the configured client of the state's Google sign-in.
Result<CalendarCredentials> calendar_credentials(CalState& state, platform::CredentialStore& secrets,
                                                 const std::string& key, const CalProfile& profile);

// A connection to `base_url` (Google's CalDAV service) as `email` with the
// stored secret of the mail account; a missing or unreadable secret gives
// "A senha de app da conta de e-mail não foi encontrada.".
Result<CalDavConnection> caldav_app_password(platform::CredentialStore& secrets, std::string_view email,
                                             std::string_view mail_account_id,
                                             std::string_view base_url = kGoogleCalDavBase);

// The calendar's wording of a failed Google token refresh: the expired or
// revoked authorization becomes the calendar's own sentence; anything else
// is the refresh's text.
std::string calendar_auth_error_text(const signin::RefreshError& error);

// Sets `last_error` (the profile is not saved) and reports the failure, with
// every linked back-end id in map order.
model::CalSyncReport calendar_error_report(CalProfile& profile, const std::string& text);

// Shows or hides one further calendar of the signed-in user's profile; the
// dedicated calendar is never put in `shown`.
Result<void> set_calendar_shown(platform::SettingsStores& stores, const std::string& calendar_id, bool shown);

// Removes the refresh token (failures ignored), the profile and the cached
// access token of the signed-in user's key; the status of no connection.
Result<model::CalGoogleStatus> disconnect_calendar(platform::SettingsStores& stores, platform::CredentialStore& secrets,
                                                   CalState& state);

}  // namespace kelo::calendar
