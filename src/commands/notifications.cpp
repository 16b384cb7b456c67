/*
 * Offers one back-end read as a command: the Context overload borrows the RestClient, the plain
 * overload makes the lookup, and its JSON or error goes back unchanged.
 */
#include "commands/notifications.h"

#include "api/rest_client.h"
#include "commands/api.h"
#include "commands/catalogue.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> get_notifications(api::RestClient& client) {
    return backend_lookup(client, "/app/notifications");
}

Result<nlohmann::ordered_json> get_notifications(Context& c, const NoArgs&) {
    return c.with<api::RestClient>([](api::RestClient& r) { return get_notifications(r); });
}

std::span<const Command> notification_commands() {
    static const Command list[] = {
        command("get_notifications", Runs::Task, &get_notifications),
    };
    // The span only points at the list, which is therefore static.
    return list;
}

}  // namespace kelo::commands
