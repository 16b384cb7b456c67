/*
 * Connects the page's Google Calendar commands to the calendar functions. The plain overloads take
 * the App and the CalState and pass on the stores, the credentials and whatever else the calendar
 * function needs; the Context overloads unpack the arguments and call them. A running sign-in and
 * its cancellation meet only through the CalState, so both have to be given the same one. Commands
 * that read or change the connection answer with the calendar status, while cancelling and showing
 * or hiding a calendar answer with nothing.
 */
#include "commands/calendar_connect.h"

#include "calendar/google_connect.h"
#include "calendar/mail_connect.h"
#include "calendar/profile.h"
#include "calendar/status.h"
#include "commands/catalogue.h"
#include "framework/app_opener.h"

namespace kelo::commands {
using model::CalGoogleStatus;

Result<CalGoogleStatus> cal_google_status(fw::App& app, calendar::CalState& state) {
    return calendar::google_calendar_status(app.stores(), app.credentials(), state);
}

// This way of connecting is given the app's opener, unlike cal_google_connect_mail, which starts
// from an account id. The Context overload below passes no `limits`, so the default applies there.
Result<CalGoogleStatus> cal_google_connect(fw::App& app, calendar::CalState& state,
                                           const std::optional<std::string>& login_hint,
                                           const signin::SignInLimits& limits) {
    return calendar::google_calendar_connect(app.stores(), app.credentials(), state, fw::opener_of(app), login_hint,
                                             limits);
}

Result<CalGoogleStatus> cal_google_connect_mail(fw::App& app, calendar::CalState& state,
                                                const std::string& account_id) {
    return calendar::google_calendar_connect_mail(app.stores(), app.credentials(), state, account_id);
}

// The answer is success whether or not a sign-in was running.
Result<void> cal_google_cancel(calendar::CalState& state) {
    calendar::cancel_google_calendar_sign_in(state);
    return {};
}

Result<CalGoogleStatus> cal_google_set_dedicated(fw::App& app, calendar::CalState& state,
                                                 const std::string& calendar_id) {
    return calendar::set_dedicated_calendar(app.stores(), app.credentials(), state, calendar_id);
}

// Needs only the stores, neither credentials nor CalState, so its Context overload calls it
// without c.with.
Result<void> cal_google_set_shown(fw::App& app, const std::string& calendar_id, bool shown) {
    return calendar::set_calendar_shown(app.stores(), calendar_id, shown);
}

Result<CalGoogleStatus> cal_google_disconnect(fw::App& app, calendar::CalState& state) {
    return calendar::disconnect_calendar(app.stores(), app.credentials(), state);
}

// ------------------------------------------------------------ the commands

struct CalLoginHintArgs {
    // A missing key or null leaves this empty, but "" arrives as a present, empty hint. A number
    // is an error, not a missing hint.
    std::optional<std::string> login_hint;
};
constexpr auto json_record(kelo::json::Tag<CalLoginHintArgs>) {
    return kelo::json::record<CalLoginHintArgs>("CalLoginHintArgs",
                                                kelo::json::field("loginHint", &CalLoginHintArgs::login_hint));
}
struct CalConnectMailArgs {
    std::string account_id;
};
constexpr auto json_record(kelo::json::Tag<CalConnectMailArgs>) {
    return kelo::json::record<CalConnectMailArgs>("CalConnectMailArgs",
                                                  kelo::json::field("accountId", &CalConnectMailArgs::account_id));
}
// Both forms of the dedicated-calendar command treat the id as plain text; the length limit below
// belongs to CalSetShownArgs alone.
struct CalendarIdArgs {
    std::string calendar_id;
};
constexpr auto json_record(kelo::json::Tag<CalendarIdArgs>) {
    return kelo::json::record<CalendarIdArgs>("CalendarIdArgs",
                                              kelo::json::field("calendarId", &CalendarIdArgs::calendar_id));
}
// The id is stored as given, on the window's thread: a Google or CalDAV
// calendar id is far shorter than this.
constexpr std::size_t kMaxShownCalendarIdBytes = 1024;
struct CalSetShownArgs {
    std::string calendar_id;
    // The initial false is not a default for the page: the field is not declared `defaulted`, so a
    // call without `shown` is refused instead of hiding the calendar.
    bool shown = false;
};
constexpr auto json_record(kelo::json::Tag<CalSetShownArgs>) {
    using A = CalSetShownArgs;
    // The length is checked before the text is copied: an id of 1024 bytes passes, and one of 1025
    // is refused with both numbers in the error. As calendarId comes first, its error hides one in
    // `shown`.
    return kelo::json::record<A>(
        "CalSetShownArgs", kelo::json::field("calendarId", &A::calendar_id).at_most_bytes(kMaxShownCalendarIdBytes),
        kelo::json::field("shown", &A::shown));
}

using calendar::CalState;
using CalAnswer = Result<CalGoogleStatus>;

Result<void> cal_google_cancel(Context& c, const NoArgs&) {
    return c.with<CalState>([](CalState& s) { return cal_google_cancel(s); });
}
CalAnswer cal_google_connect(Context& c, const CalLoginHintArgs& a) {
    return c.with<CalState>([&](CalState& s) { return cal_google_connect(c.app, s, a.login_hint); });
}
CalAnswer cal_google_connect_mail(Context& c, const CalConnectMailArgs& a) {
    return c.with<CalState>([&](CalState& s) { return cal_google_connect_mail(c.app, s, a.account_id); });
}
CalAnswer cal_google_disconnect(Context& c, const NoArgs&) {
    return c.with<CalState>([&](CalState& s) { return cal_google_disconnect(c.app, s); });
}
CalAnswer cal_google_set_dedicated(Context& c, const CalendarIdArgs& a) {
    return c.with<CalState>([&](CalState& s) { return cal_google_set_dedicated(c.app, s, a.calendar_id); });
}
Result<void> cal_google_set_shown(Context& c, const CalSetShownArgs& a) {
    return cal_google_set_shown(c.app, a.calendar_id, a.shown);
}
CalAnswer cal_google_status(Context& c, const NoArgs&) {
    return c.with<CalState>([&](CalState& s) { return cal_google_status(c.app, s); });
}

// The Sync commands run on the window's thread and hold it up until they return, so work that
// waits, such as the sign-in, belongs under Task. Cancelling is Sync and so does not queue behind
// the sign-in it is meant to stop. The list is static because the returned span points into it.
std::span<const Command> calendar_connect_commands() {
    static const Command list[] = {
        command("cal_google_cancel", Runs::Sync, &cal_google_cancel),
        command("cal_google_connect", Runs::Task, &cal_google_connect),
        command("cal_google_connect_mail", Runs::Task, &cal_google_connect_mail),
        command("cal_google_disconnect", Runs::Sync, &cal_google_disconnect),
        command("cal_google_set_dedicated", Runs::Task, &cal_google_set_dedicated),
        command("cal_google_set_shown", Runs::Sync, &cal_google_set_shown),
        command("cal_google_status", Runs::Task, &cal_google_status),
    };
    return list;
}

}  // namespace kelo::commands
