#pragma once
// The user's text of a failed call to a remote calendar.
#include <string>
#include <string_view>

#include "calendar/remote_event.h"

namespace kelo::calendar {

// Unauthorized, NotFound and SyncReset have fixed texts; `Other` gives its
// own text unchanged.
std::string cal_source_error_text(const CalSourceError& error);

// A create that the remote answered without the event's id: the event may or
// may not be there, and is taken up again by the next sync.
inline constexpr std::string_view kCreatedWithoutId =
    "O Google Agenda não devolveu o evento criado; a próxima sincronização tenta de novo.";

}  // namespace kelo::calendar
