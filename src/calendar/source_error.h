#pragma once
// The user's text of a failed call to a remote calendar.
#include <string>

#include "calendar/remote_event.h"

namespace kelo::calendar {

// Unauthorized, NotFound and SyncReset have fixed texts; `other` gives its
// own text unchanged.
std::string cal_source_error_text(const CalSourceError& error);

}  // namespace kelo::calendar
