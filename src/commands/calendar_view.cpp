/*
 * Serves the calendar view's command: the page's window arrives as two texts, the managed calendar
 * state is looked up by type, and both go on to calendar::calendar_view_events with the app's
 * stores and credentials.
 */
#include "commands/calendar_view.h"

#include "calendar/view_events.h"
#include "commands/catalogue.h"

namespace kelo::commands {

Result<std::vector<model::CalendarEventItem>> cal_google_events(fw::App& app, calendar::CalState& state,
                                                                std::string_view time_min, std::string_view time_max) {
    return calendar::calendar_view_events(app.stores(), app.credentials(), state, time_min, time_max);
}

struct CalGoogleEventsArgs {
    std::string time_min;
    std::string time_max;
};
// The keys "timeMin" and "timeMax" are what the page sends, so a member can be renamed freely but
// a key can't without changing the page's call.
constexpr auto json_record(kelo::json::Tag<CalGoogleEventsArgs>) {
    using A = CalGoogleEventsArgs;
    return kelo::json::record<A>("CalGoogleEventsArgs", kelo::json::field("timeMin", &A::time_min),
                                 kelo::json::field("timeMax", &A::time_max));
}

Result<std::vector<model::CalendarEventItem>> cal_google_events(Context& c, const CalGoogleEventsArgs& a) {
    return c.with<calendar::CalState>(
        [&](calendar::CalState& s) { return cal_google_events(c.app, s, a.time_min, a.time_max); });
}

std::span<const Command> calendar_view_commands() {
    static const Command list[] = {
        command("cal_google_events", Runs::Task, &cal_google_events),
    };
    return list;
}

}  // namespace kelo::commands
