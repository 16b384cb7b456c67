#include "calendar/google_connect.h"

#include <utility>

#include <fmt/format.h>

#include "calendar/source_error.h"
#include "calendar/status.h"

namespace kelo::calendar {
namespace {

// Whether a stored profile is the same connection as a new sign-in of `email`.
bool same_google_account(const std::optional<CalProfile>& stored, std::string_view email) {
    return stored && stored->email == email && stored->mode != "caldav";
}

Result<DedicatedCalendar> create_dedicated_calendar(const CalState& state, std::string_view token,
                                                    const std::string& name) {
    const nlohmann::json body = {{"summary", name}};
    auto created = google_calendar_request(state.google_api, token, "POST", "/calendars", {}, &body);
    if (!created) return fail(cal_source_error_text(created.error()));
    const std::string* id = json_string(*created, "id");
    if (!id || id->empty()) return fail("O Google não devolveu a agenda criada.");
    return DedicatedCalendar{*id, name};
}

}  // namespace

const signin::GoogleSignInProfile& calendar_sign_in_profile() {
    static const signin::GoogleSignInProfile profile{
        "openid email profile https://www.googleapis.com/auth/calendar.app.created "
        "https://www.googleapis.com/auth/calendar.calendarlist.readonly "
        "https://www.googleapis.com/auth/calendar.events.readonly",
        {"https://www.googleapis.com/auth/calendar.app.created",
         "https://www.googleapis.com/auth/calendar.calendarlist.readonly",
         "https://www.googleapis.com/auth/calendar.events.readonly"},
        "Você não marcou todas as permissões da agenda. Conecte de novo e marque as três opções do Google Agenda."};
    return profile;
}

std::string dedicated_calendar_name(std::string_view company_name) { return fmt::format("Kelo · {}", company_name); }

std::optional<std::string> calendar_login_hint(const std::optional<std::string>& requested,
                                               const std::optional<CalProfile>& stored) {
    if (requested && requested->find('@') != std::string::npos) return requested;
    if (stored) return stored->email;
    return std::nullopt;
}

std::optional<DedicatedCalendar> find_dedicated_calendar(const std::vector<CalendarListEntry>& listed,
                                                         std::string_view linked_id, std::string_view name) {
    if (!linked_id.empty())
        for (const auto& e : listed)
            if (e.id == linked_id) return DedicatedCalendar{e.id, e.name};
    for (const auto& e : listed)
        if (e.name == name && e.access_role == "owner") return DedicatedCalendar{e.id, e.name};
    return std::nullopt;
}

Result<model::CalGoogleStatus> google_calendar_connect(platform::SettingsStores& stores,
                                                       platform::CredentialStore& secrets, CalState& state,
                                                       platform::Opener& opener,
                                                       const std::optional<std::string>& login_hint,
                                                       const signin::SignInLimits& limits) {
    auto loaded = load_cal_profile(stores);
    if (!loaded) return std::unexpected(loaded.error());
    auto grant = signin::google_browser_sign_in(*state.google_sign_in, opener, calendar_sign_in_profile(),
                                                calendar_login_hint(login_hint, loaded->profile), limits);
    if (!grant) return std::unexpected(grant.error());

    const std::string name = dedicated_calendar_name(loaded->company_name);
    auto listed = fetch_google_calendar_list(state, grant->access_token);
    if (!listed) return fail(cal_source_error_text(listed.error()));
    const std::string linked_id =
        same_google_account(loaded->profile, grant->email) ? loaded->profile->calendar_id : std::string{};
    auto dedicated = find_dedicated_calendar(*listed, linked_id, name);
    if (!dedicated) {
        auto created = create_dedicated_calendar(state, grant->access_token, name);
        if (!created) return std::unexpected(created.error());
        dedicated = std::move(*created);
    }

    if (auto r = store_calendar_token(secrets, loaded->key, grant->refresh_token); !r)
        return std::unexpected(r.error());
    state.google_sign_in->put_token_state(loaded->key, {grant->access_token, grant->expires_at});

    CalProfile written;
    auto stored = update_cal_profile(stores, loaded->key, [&](std::optional<CalProfile>& p) -> Result<void> {
        CalProfile next = same_google_account(p, grant->email) ? std::move(*p) : CalProfile{};
        next.email = grant->email;
        link_dedicated_calendar(next, dedicated->id, dedicated->name);
        next.last_error.clear();
        next.mode.clear();
        next.mail_account_id.clear();
        p = written = std::move(next);
        return {};
    });
    if (!stored) return std::unexpected(stored.error());
    return calendar_status(state, secrets, loaded->key, written);
}

void cancel_google_calendar_sign_in(CalState& state) { state.google_sign_in->cancel_slot().cancel(); }

}  // namespace kelo::calendar
