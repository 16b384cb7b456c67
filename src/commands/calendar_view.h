#pragma once
// The calendar view's command: the events of the shown calendars in the
// window on screen (calendar/view_events.h).
#include <string_view>
#include <vector>

#include "calendar/cal_state.h"
#include "core/result.h"
#include "framework/app.h"
#include "model/calendar_results.h"

namespace kelo::commands {

// timeMin timeMax -> [CalendarEventItem]
Result<std::vector<model::CalendarEventItem>> cal_google_events(fw::App& app, calendar::CalState& state,
                                                                std::string_view time_min, std::string_view time_max);

}  // namespace kelo::commands
