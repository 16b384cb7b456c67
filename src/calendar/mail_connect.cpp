#include "calendar/mail_connect.h"

#include <utility>

#include "calendar/caldav_client.h"
#include "calendar/choice_warning.h"
#include "calendar/google_connect.h"
#include "calendar/profile.h"
#include "calendar/source_error.h"
#include "calendar/status.h"
#include "mail/accounts/account_store.h"
#include "text/ascii.h"
#include "text/unicode_space.h"

namespace kelo::calendar {
namespace {

constexpr std::string_view kGoogleOAuthAccount = "Esta conta entra com Google: use “Conectar com” a conta.";
constexpr std::string_view kMicrosoftAccount =
    "Esta conta de e-mail é da Microsoft; o Google Agenda só se conecta por uma conta de e-mail do Google.";
constexpr std::string_view kNotGoogleAccount =
    "Esta conta de e-mail não é do Google (Gmail); o Google Agenda só se conecta por uma conta de e-mail do Google.";

// Refuses every account but a password account on Google's IMAP server.
Result<void> check_google_mail_account(const model::MailAccount& account) {
    switch (account.auth) {
        case model::MailAuth::oauth_google: return fail(std::string(kGoogleOAuthAccount));
        case model::MailAuth::oauth_microsoft: return fail(std::string(kMicrosoftAccount));
        case model::MailAuth::password: break;
    }
    if (!is_google_imap_host(account.imap.host)) return fail(std::string(kNotGoogleAccount));
    return {};
}

bool same_caldav_account(const std::optional<CalProfile>& stored, std::string_view email) {
    return stored && stored->email == email && stored->mode == "caldav";
}

}  // namespace

bool is_google_imap_host(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    return text::iequals_ascii(host, "imap.gmail.com") || text::iequals_ascii(host, "imap.googlemail.com");
}

bool usable_mail_calendar(const model::CalendarChoice& calendar, std::string_view email) {
    return calendar.writable && !calendar_choice_warning(calendar.id, email);
}

std::optional<model::CalendarChoice> find_mail_calendar(const std::vector<model::CalendarChoice>& listed,
                                                        std::string_view linked_id, std::string_view name,
                                                        std::string_view email) {
    if (!linked_id.empty())
        for (const auto& c : listed)
            if (c.id == linked_id && usable_mail_calendar(c, email)) return c;
    for (const auto& c : listed)
        if (c.name == name && usable_mail_calendar(c, email)) return c;
    return std::nullopt;
}

Result<model::CalGoogleStatus> google_calendar_connect_mail(platform::SettingsStores& stores,
                                                            platform::CredentialStore& secrets, CalState& state,
                                                            const std::string& account_id) {
    auto loaded = load_cal_profile(stores);
    if (!loaded) return std::unexpected(loaded.error());
    auto account = mail::find_mail_account(stores, account_id);
    if (!account) return std::unexpected(account.error());
    if (auto ok = check_google_mail_account(*account); !ok) return std::unexpected(ok.error());
    const std::string email(text::trim_unicode_space(account->email));
    auto connection = caldav_app_password(secrets, email, account_id, state.caldav_base);
    if (!connection) return std::unexpected(connection.error());
    auto listed = caldav_list_calendars(*connection);
    if (!listed) return fail(cal_source_error_text(listed.error()));

    const std::string linked_id =
        same_caldav_account(loaded->profile, email) ? loaded->profile->calendar_id : std::string{};
    auto found = find_mail_calendar(*listed, linked_id, dedicated_calendar_name(loaded->company_name), email);

    CalProfile written;
    auto stored = update_cal_profile(stores, loaded->key, [&](std::optional<CalProfile>& p) -> Result<void> {
        CalProfile next = same_caldav_account(p, email) ? std::move(*p) : CalProfile{};
        if (!found || found->id != next.calendar_id) next = CalProfile{};
        next.email = email;
        if (found) link_dedicated_calendar(next, found->id, found->name);
        next.last_error.clear();
        next.mode = "caldav";
        next.mail_account_id = account_id;
        p = written = std::move(next);
        return {};
    });
    if (!stored) return std::unexpected(stored.error());
    delete_calendar_token(secrets, loaded->key);
    state.google_sign_in->forget_token_state(loaded->key);
    return calendar_status(state, secrets, loaded->key, written);
}

}  // namespace kelo::calendar
