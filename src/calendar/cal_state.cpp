#include "calendar/cal_state.h"

#include <cstdlib>

#include "text/ascii.h"

namespace kelo::calendar {
namespace {

void override_from(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return;
    auto trimmed = text::trim_ascii(v);
    if (!trimmed.empty()) value = std::string(trimmed);
}

}  // namespace

CalStateConfig cal_state_config_from_env() {
    CalStateConfig config;
    override_from("KELO_GOOGLE_CALENDAR_URL", config.google_calendar_base);
    override_from("KELO_GOOGLE_CALDAV_URL", config.caldav_base);
    return config;
}

}  // namespace kelo::calendar
