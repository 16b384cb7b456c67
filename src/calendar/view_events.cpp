#include "calendar/view_events.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

#include "calendar/caldav_client.h"
#include "calendar/google_events.h"
#include "calendar/profile.h"
#include "calendar/source_error.h"
#include "calendar/time_text.h"
#include "signin/google_token.h"
#include "text/rfc3339.h"

namespace kelo::calendar {
namespace {

using Items = std::vector<model::CalendarEventItem>;

constexpr std::string_view kViewBadStart =
    "O início do período da agenda não é uma data e hora com fuso horário (como 2025-03-01T00:00:00-03:00).";
constexpr std::string_view kViewBadEnd =
    "O fim do período da agenda não é uma data e hora com fuso horário (como 2025-03-01T00:00:00-03:00).";
constexpr std::string_view kViewEndNotAfterStart = "O fim do período da agenda precisa ser depois do início.";

// A bound the sources can take: read with its offset and, in UTC, writable
// in the fixed four-digit years of the CalDAV form.
std::optional<text::PreciseTime> view_bound(std::string_view text) {
    auto t = text::read_rfc3339_precise(text);
    if (!t || !in_written_range(t->seconds)) return std::nullopt;
    return t;
}

Result<void> check_view_window(std::string_view time_min, std::string_view time_max) {
    auto start = view_bound(time_min);
    if (!start) return fail(std::string(kViewBadStart));
    auto end = view_bound(time_max);
    if (!end) return fail(std::string(kViewBadEnd));
    if (!(*start < *end)) return fail(std::string(kViewEndNotAfterStart));
    return {};
}

// One calendar over the Google Calendar API: the cached token while it
// lasts, and one forced renewal when Google no longer takes it.
Result<Items> google_view_items(const CalState& state, const signin::GoogleCredential& credential,
                                const std::string& calendar_id, std::string_view time_min, std::string_view time_max) {
    auto token = signin::refresh_google_token(credential, false);
    if (!token) return fail(calendar_auth_error_text(token.error()));
    auto items = list_google_events_in_range(state.google_api, *token, calendar_id, time_min, time_max);
    if (!items && items.error().kind == CalSourceError::Kind::Unauthorized) {
        token = signin::refresh_google_token(credential, true);
        if (!token) return fail(calendar_auth_error_text(token.error()));
        items = list_google_events_in_range(state.google_api, *token, calendar_id, time_min, time_max);
    }
    if (!items) return fail(cal_source_error_text(items.error()));
    return std::move(*items);
}

// One calendar over CalDAV; a calendar that is gone has no items.
Result<Items> caldav_view_items(const CalDavConnection& connection, const std::string& calendar_id,
                                std::string_view time_min, std::string_view time_max) {
    auto events = caldav_events_in_range(connection, calendar_id, time_min, time_max);
    if (!events) {
        if (events.error().kind == CalSourceError::Kind::NotFound) return Items{};
        return fail(cal_source_error_text(events.error()));
    }
    Items out;
    out.reserve(events->size());
    for (const auto& event : *events) out.push_back(calendar_event_item(calendar_id, event));
    return out;
}

}  // namespace

Result<std::vector<model::CalendarEventItem>> calendar_view_events(platform::SettingsStores& stores,
                                                                   platform::CredentialStore& secrets, CalState& state,
                                                                   std::string_view time_min,
                                                                   std::string_view time_max) {
    if (auto window = check_view_window(time_min, time_max); !window) return fail(window.error());
    auto loaded = load_cal_profile(stores);
    if (!loaded) return fail(loaded.error());
    if (!loaded->profile) return Items{};
    const CalProfile& profile = *loaded->profile;

    std::vector<std::string> calendars = profile.shown;
    std::erase(calendars, profile.calendar_id);
    if (calendars.empty()) return Items{};

    auto credentials = calendar_credentials(state, secrets, loaded->key, profile);
    if (!credentials) return fail(credentials.error());

    std::optional<signin::GoogleCredential> google;
    if (const auto* g = std::get_if<GoogleCalendarCredentials>(&*credentials))
        google = signin::GoogleCredential{g->email, g->refresh_token, g->token_state, g->oauth_client};
    Items out;
    for (const auto& calendar_id : calendars) {
        auto items = google
                         ? google_view_items(state, *google, calendar_id, time_min, time_max)
                         : caldav_view_items(std::get<CalDavConnection>(*credentials), calendar_id, time_min, time_max);
        if (!items) return fail(items.error());
        std::move(items->begin(), items->end(), std::back_inserter(out));
    }
    return out;
}

}  // namespace kelo::calendar
