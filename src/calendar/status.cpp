/*
 * Builds the calendar status the user sees and changes which calendar is dedicated. Both paths
 * load the profile, get its credentials and list the account's calendars through CalDAV or the
 * Google API, with listing errors turned into user texts. The status path then marks the choices
 * against the profile and settles on one last_error. The choosing path checks the wanted id,
 * updates the stored profile and builds the status again from the updated copy. Marking must come
 * before the check for a missing dedicated calendar, which looks only at the first choice.
 */
#include "calendar/status.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "calendar/caldav_client.h"
#include "calendar/choice_warning.h"
#include "calendar/source_error.h"
#include "signin/google_token.h"

namespace kelo::calendar {
namespace {

constexpr std::string_view kConnectionChanged =
    "A conexão do Google Agenda mudou enquanto a agenda era escolhida. "
    "Confira o painel e tente de novo.";

Result<std::vector<model::CalendarChoice>> caldav_choices(const CalDavConnection& connection) {
    auto listed = caldav_list_calendars(connection);
    if (!listed) return fail(cal_source_error_text(listed.error()));
    return std::move(*listed);
}

Result<std::vector<model::CalendarChoice>> google_choices(const CalState& state,
                                                          const GoogleCalendarCredentials& google) {
    const signin::GoogleCredential credential{google.email, google.refresh_token, google.token_state,
                                              google.oauth_client};
    auto token = signin::refresh_google_token(credential, false);
    if (!token) return fail(calendar_auth_error_text(token.error()));
    auto listed = fetch_google_calendar_list(state, *token);
    if (!listed && listed.error().kind == CalSourceError::Kind::Unauthorized) {
        // A cached token can be refused before it expires, hence the forced refresh. A second
        // Unauthorized is not retried: it reaches the check below and becomes the text asking to
        // connect again.
        token = signin::refresh_google_token(credential, true);
        if (!token) return fail(calendar_auth_error_text(token.error()));
        listed = fetch_google_calendar_list(state, *token);
    }
    if (!listed) return fail(cal_source_error_text(listed.error()));
    return calendar_choices_from_list(*listed);
}

// The text of a dedicated calendar that the listing no longer holds.
std::string missing_calendar_text(const CalProfile& profile) {
    if (profile.mode == "caldav")
        return fmt::format("A agenda “{}” não está mais no seu Google. Escolha outra.", profile.calendar_name);
    return fmt::format("A agenda “{}” não está mais no seu Google. Desconecte e conecte de novo para recriá-la.",
                       profile.calendar_name);
}

}  // namespace

std::expected<std::vector<CalendarListEntry>, CalSourceError> fetch_google_calendar_list(const CalState& state,
                                                                                         std::string_view token) {
    return list_google_calendars(state.google_api, token);
}

std::vector<model::CalendarChoice> calendar_choices_from_list(const std::vector<CalendarListEntry>& entries) {
    std::vector<model::CalendarChoice> out;
    out.reserve(entries.size());
    // Fields are set by position, so the values must follow their order in CalendarChoice. The two
    // false values wait for mark_calendar_choices; a role such as "reader" leaves the calendar not
    // writable, and dedicated_choice then refuses it.
    for (const auto& e : entries)
        out.push_back({e.id, e.name, e.color, false, false, e.access_role == "owner" || e.access_role == "writer"});
    return out;
}

Result<std::vector<model::CalendarChoice>> list_calendar_choices(const CalState& state,
                                                                 const CalendarCredentials& credentials) {
    if (const auto* caldav = std::get_if<CalDavConnection>(&credentials)) return caldav_choices(*caldav);
    // std::get throws when the variant holds another type, so a further kind of credentials would
    // need its own branch before this line.
    return google_choices(state, std::get<GoogleCalendarCredentials>(credentials));
}

// Both flags are assigned afresh, so marking a list again is harmless. With calendar_id "b", shown
// {"a", "b"} and choices a, b, c, the result is b (dedicated only), a (shown), c.
void mark_calendar_choices(std::vector<model::CalendarChoice>& choices, const CalProfile& profile) {
    for (auto& c : choices) {
        c.dedicated = c.id == profile.calendar_id;
        c.shown = !c.dedicated && std::ranges::find(profile.shown, c.id) != profile.shown.end();
    }
    std::ranges::stable_partition(choices, [](const model::CalendarChoice& c) { return c.dedicated; });
}

model::CalGoogleStatus not_connected_status(const CalState& state) {
    model::CalGoogleStatus status;
    status.available = state.google_sign_in->client() != nullptr;
    return status;
}

model::CalGoogleStatus calendar_status(CalState& state, platform::CredentialStore& secrets, const std::string& key,
                                       const CalProfile& profile) {
    model::CalGoogleStatus status = not_connected_status(state);
    status.connected = true;
    status.email = profile.email;
    status.last_sync = profile.last_sync;
    status.last_error = profile.last_error;
    status.via_mail = profile.mode == "caldav";
    auto credentials = calendar_credentials(state, secrets, key, profile);
    // From here on a failure still answers a connected status: its text replaces the stored
    // last_error and the calendar list is left unfilled.
    if (!credentials) {
        status.last_error = credentials.error();
        return status;
    }
    auto choices = list_calendar_choices(state, *credentials);
    if (!choices) {
        status.last_error = choices.error();
        return status;
    }
    mark_calendar_choices(*choices, profile);
    if (!profile.calendar_id.empty()) {
        // The later assignment wins: a missing calendar outranks the choice warning, and both
        // outrank the error stored by the last sync. The front is enough to look at because
        // marking moved the dedicated choice there.
        if (auto warning = calendar_choice_warning(profile.calendar_id, profile.email)) status.last_error = *warning;
        if (choices->empty() || !choices->front().dedicated) status.last_error = missing_calendar_text(profile);
    }
    status.calendars = std::move(*choices);
    return status;
}

Result<model::CalGoogleStatus> google_calendar_status(platform::SettingsStores& stores,
                                                      platform::CredentialStore& secrets, CalState& state) {
    auto loaded = load_cal_profile(stores);
    if (!loaded) return std::unexpected(loaded.error());
    if (!loaded->profile) return not_connected_status(state);
    return calendar_status(state, secrets, loaded->key, *loaded->profile);
}

// The old links must not survive a change of calendar: the next sync would find their remote
// events missing from the new calendar's full listing and move the user's back-end events to the
// trash. With the mark empty, the sync asks the back end for every live event again. The ids are
// compared before calendar_id is overwritten; linking the same id only refreshes the name and
// `shown`.
void link_dedicated_calendar(CalProfile& profile, const std::string& calendar_id, const std::string& calendar_name) {
    if (profile.calendar_id != calendar_id) {
        profile.sync_token.reset();
        profile.kelo_mark.clear();
        profile.map.clear();
        profile.last_sync.clear();
        profile.last_error.clear();
    }
    profile.calendar_id = calendar_id;
    profile.calendar_name = calendar_name;
    std::erase(profile.shown, calendar_id);
}

Result<model::CalendarChoice> dedicated_choice(const std::vector<model::CalendarChoice>& choices,
                                               std::string_view calendar_id, std::string_view email) {
    auto it = std::ranges::find(choices, calendar_id, &model::CalendarChoice::id);
    if (it == choices.end()) return fail("Essa agenda não está na sua conta Google.");
    if (!it->writable) return fail("Escolha uma agenda em que você pode criar eventos.");
    if (auto warning = calendar_choice_warning(it->id, email)) return fail(std::move(*warning));
    return *it;
}

Result<model::CalGoogleStatus> set_dedicated_calendar(platform::SettingsStores& stores,
                                                      platform::CredentialStore& secrets, CalState& state,
                                                      const std::string& calendar_id) {
    auto loaded = load_cal_profile(stores);
    if (!loaded) return std::unexpected(loaded.error());
    if (!loaded->profile) return fail(std::string(kConnectCalendarFirst));
    // The profile as it was when the calendars were listed; the update below compares the stored
    // one with it.
    const CalProfile& before = *loaded->profile;
    auto credentials = calendar_credentials(state, secrets, loaded->key, before);
    if (!credentials) return std::unexpected(credentials.error());
    auto choices = list_calendar_choices(state, *credentials);
    if (!choices) return std::unexpected(choices.error());
    auto choice = dedicated_choice(*choices, calendar_id, before.email);
    if (!choice) return std::unexpected(choice.error());

    CalProfile after;
    auto stored = update_cal_profile(stores, loaded->key, [&](std::optional<CalProfile>& p) -> Result<void> {
        if (!p) return fail(std::string(kConnectCalendarFirst));
        // Listing takes network calls, during which the user may have connected another account;
        // the choice was checked against the old one only. Other fields may differ, and the change
        // is made to `p`, not to `before`, so that newer sync state is kept.
        if (p->email != before.email || p->mode != before.mode || p->mail_account_id != before.mail_account_id)
            return fail(std::string(kConnectionChanged));
        link_dedicated_calendar(*p, choice->id, choice->name);
        after = *p;
        return {};
    });
    if (!stored) return std::unexpected(stored.error());
    // This lists the calendars a second time. The choice is already stored, so a failure here
    // shows up in last_error and not as a failed call.
    return calendar_status(state, secrets, loaded->key, after);
}

}  // namespace kelo::calendar
