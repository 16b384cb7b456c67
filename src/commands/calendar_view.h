#pragma once
// The calendar view's command: the events of the shown calendars in the
// window on screen (calendar/view_events.h).
#include <nlohmann/json.hpp>

#include <string_view>

#include "calendar/cal_state.h"
#include "core/result.h"
#include "framework/app.h"

namespace kelo::commands {

// timeMin timeMax -> [CalendarEventItem]
Result<nlohmann::ordered_json> cal_google_events(fw::App& app, calendar::CalState& state, std::string_view time_min,
                                                 std::string_view time_max);

}  // namespace kelo::commands
