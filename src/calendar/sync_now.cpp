#include "calendar/sync_now.h"

#include <memory>
#include <mutex>

#include "calendar/caldav_calendar.h"
#include "calendar/choice_warning.h"
#include "calendar/event_times.h"
#include "calendar/google_events.h"
#include "calendar/kelo_calendar_api.h"
#include "calendar/profile.h"
#include "calendar/sync.h"
#include "core/log.h"
#include "platform/file_lock.h"
#include "signin/google_token.h"

namespace kelo::calendar {
namespace {

constexpr std::string_view kNoBackendToken = "Entre no Kelo de novo para sincronizar a agenda.";
constexpr std::string_view kSyncingElsewhere =
    "Outra janela do Kelo está sincronizando esta agenda. Tente de novo em instantes.";

std::string now_text() {
    const auto now = utc_now();
    return write_rfc3339_utc(now.seconds, now.fraction);
}

// The reason a sync has nothing to do, or none.
std::optional<std::string> skip_reason(const std::optional<CalProfile>& profile) {
    if (!profile) return "no calendar connection";
    if (profile->calendar_id.empty()) return "no dedicated calendar chosen";
    if (calendar_choice_warning(profile->calendar_id, profile->email))
        return "the dedicated calendar is the primary or a Classroom calendar";
    return std::nullopt;
}

// The sync's own fields go into the stored profile, and only while it links
// the same account, calendar and mode as the synced one.
Result<void> write_back(platform::SettingsStores& stores, const std::string& key, const CalProfile& synced) {
    return update_cal_profile(stores, key, [&](std::optional<CalProfile>& stored) -> Result<void> {
        if (!stored || stored->email != synced.email || stored->calendar_id != synced.calendar_id ||
            stored->mode != synced.mode) {
            log_line("[calendar] sync results dropped: the connection changed during the sync");
            return {};
        }
        stored->sync_token = synced.sync_token;
        stored->kelo_mark = synced.kelo_mark;
        stored->map = synced.map;
        stored->last_sync = synced.last_sync;
        stored->last_error = synced.last_error;
        return {};
    });
}

}  // namespace

Result<model::CalSyncReport> sync_calendar_now(CalState& state, platform::SettingsStores& stores,
                                               platform::CredentialStore& secrets, const BackendAccess& backend,
                                               const std::vector<std::string>& card_ids) {
    std::unique_lock permit(state.sync_lock, std::try_to_lock);
    if (!permit.owns_lock()) {
        log_line("[calendar] sync skipped: another sync is running");
        return model::CalSyncReport{};
    }
    auto other_instances = platform::FileLock::try_acquire(stores.dir() / kSyncLockName);
    if (!other_instances) return std::unexpected(std::move(other_instances.error()));
    if (!*other_instances) {
        log_line("[calendar] sync not run: another instance is syncing");
        return fail(std::string(kSyncingElsewhere));
    }

    auto loaded = load_cal_profile(stores);
    if (!loaded) return std::unexpected(loaded.error());
    if (auto why = skip_reason(loaded->profile)) {
        logf("[calendar] sync skipped: {}", *why);
        return model::CalSyncReport{};
    }
    CalProfile profile = std::move(*loaded->profile);

    auto identity = calendar_session_identity(stores);
    if (!identity) return std::unexpected(identity.error());
    if (!backend.token) return fail(std::string(kNoBackendToken));
    const auto store = kelo_calendar_api_new(backend.base_url, *backend.token, backend.locale);
    const std::string now = now_text();
    const model::SyncScope scope{identity->user_id, card_ids};

    model::CalSyncReport report;
    auto credentials = calendar_credentials(state, secrets, loaded->key, profile);
    if (!credentials) {
        report = calendar_error_report(profile, credentials.error());
    } else if (auto* caldav = std::get_if<CalDavConnection>(&*credentials)) {
        const CalDavCalendar remote(*caldav, profile.calendar_id);
        report = run_calendar_sync(profile, scope, remote, store, now);
    } else {
        auto& google = std::get<GoogleCalendarCredentials>(*credentials);
        auto access = signin::refresh_google_token(
            signin::GoogleCredential{google.email, google.refresh_token, google.token_state, google.oauth_client},
            false);
        if (!access) {
            report = calendar_error_report(profile, calendar_auth_error_text(access.error()));
        } else {
            const GoogleCalendarApi remote(std::move(*access), profile.calendar_id, state.google_api);
            report = run_calendar_sync(profile, scope, remote, store, now);
        }
    }

    if (auto written = write_back(stores, loaded->key, profile); !written) return std::unexpected(written.error());
    return report;
}

}  // namespace kelo::calendar
