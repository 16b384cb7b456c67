#pragma once
// The warning about a calendar that must not receive the back end's events:
// the account's primary calendar (its id is the account's e-mail) mixes the
// user's own events with the company's, and a Google Classroom calendar is
// shared with a whole class.
#include <optional>
#include <string>
#include <string_view>

namespace kelo::calendar {

// The id equal to `email` with ASCII letters matched case-blind, or an id
// that begins with "classroom": the warning text; otherwise none.
std::optional<std::string> calendar_choice_warning(std::string_view calendar_id, std::string_view email);

}  // namespace kelo::calendar
