#pragma once
// Commands of the calendar connection: its status, connecting by a Google
// sign-in or through a Google mail account, cancelling the sign-in, choosing
// the dedicated calendar and the shown ones, and disconnecting. Each answers
// the connection's status, except cancel and set_shown (nothing).
#include <optional>
#include <string>

#include "calendar/cal_state.h"
#include "core/result.h"
#include "framework/app.h"
#include "model/calendar_results.h"
#include "signin/browser_signin.h"

namespace kelo::commands {

Result<model::CalGoogleStatus> cal_google_status(fw::App& app, calendar::CalState& state);
Result<model::CalGoogleStatus> cal_google_connect(fw::App& app, calendar::CalState& state,
                                                  const std::optional<std::string>& login_hint,
                                                  const signin::SignInLimits& limits = {});
Result<model::CalGoogleStatus> cal_google_connect_mail(fw::App& app, calendar::CalState& state,
                                                       const std::string& account_id);
Result<void> cal_google_cancel(calendar::CalState& state);
Result<model::CalGoogleStatus> cal_google_set_dedicated(fw::App& app, calendar::CalState& state,
                                                        const std::string& calendar_id);
Result<void> cal_google_set_shown(fw::App& app, const std::string& calendar_id, bool shown);
Result<model::CalGoogleStatus> cal_google_disconnect(fw::App& app, calendar::CalState& state);

}  // namespace kelo::commands
