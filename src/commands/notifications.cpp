#include "commands/notifications.h"

#include "commands/api.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> get_notifications(api::RestClient& client) {
    return backend_lookup(client, "/app/notifications");
}

}  // namespace kelo::commands
