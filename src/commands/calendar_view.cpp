#include "commands/calendar_view.h"

#include "calendar/view_events.h"
#include "model/calendar_results.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> cal_google_events(fw::App& app, calendar::CalState& state, std::string_view time_min,
                                                 std::string_view time_max) {
    auto items = calendar::calendar_view_events(app.stores(), app.credentials(), state, time_min, time_max);
    if (!items) return fail(items.error());
    return model::write_calendar_event_item(*items);
}

}  // namespace kelo::commands
