#pragma once
// The signed-in user's notifications, read from the back end.
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kelo::api {
class RestClient;
}

namespace kelo::commands {

// GET /app/notifications, the answer passed on unread.
Result<nlohmann::ordered_json> get_notifications(api::RestClient& client);

}  // namespace kelo::commands
