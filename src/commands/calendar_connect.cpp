#include "commands/calendar_connect.h"

#include "calendar/google_connect.h"
#include "calendar/mail_connect.h"
#include "calendar/profile.h"
#include "calendar/status.h"
#include "commands/app_opener.h"
#include "json/json.h"

namespace kelo::commands {
namespace {

using StatusJson = nlohmann::ordered_json;

Result<StatusJson> status_answer(const Result<model::CalGoogleStatus>& r) {
    if (!r) return fail(r.error());
    return kelo::json::to_ordered(*r);
}

}  // namespace

Result<StatusJson> cal_google_status(fw::App& app, calendar::CalState& state) {
    return status_answer(calendar::google_calendar_status(app.stores(), app.credentials(), state));
}

Result<StatusJson> cal_google_connect(fw::App& app, calendar::CalState& state,
                                      const std::optional<std::string>& login_hint,
                                      const signin::SignInLimits& limits) {
    return status_answer(
        calendar::google_calendar_connect(app.stores(), app.credentials(), state, opener_of(app), login_hint, limits));
}

Result<StatusJson> cal_google_connect_mail(fw::App& app, calendar::CalState& state, const std::string& account_id) {
    return status_answer(calendar::google_calendar_connect_mail(app.stores(), app.credentials(), state, account_id));
}

StatusJson cal_google_cancel(calendar::CalState& state) {
    calendar::cancel_google_calendar_sign_in(state);
    return nullptr;
}

Result<StatusJson> cal_google_set_dedicated(fw::App& app, calendar::CalState& state, const std::string& calendar_id) {
    return status_answer(calendar::set_dedicated_calendar(app.stores(), app.credentials(), state, calendar_id));
}

Result<StatusJson> cal_google_set_shown(fw::App& app, const std::string& calendar_id, bool shown) {
    if (auto r = calendar::set_calendar_shown(app.stores(), calendar_id, shown); !r) return fail(r.error());
    return StatusJson(nullptr);
}

Result<StatusJson> cal_google_disconnect(fw::App& app, calendar::CalState& state) {
    return status_answer(calendar::disconnect_calendar(app.stores(), app.credentials(), state));
}

}  // namespace kelo::commands
