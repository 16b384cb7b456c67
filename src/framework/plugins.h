#pragma once
// The framework's plugins as commands of the channel: app, event, store,
// opener, notification, dialog, process and updater. Each is admitted by the
// access list before it runs; a granted command without an implementation
// here answers that it is not available on this platform.
#include <functional>

#include "framework/channel.h"

namespace kelo::fw {

struct PluginHooks {
    std::function<void(int code)> exit;  // ends the event loop with that code
    std::function<void()> restart;       // starts the program again, then exits
    std::string framework_version;       // reported by plugin:app|framework_version
};

void register_plugins(Channel& channel, PluginHooks hooks);

// The updater's check: fetches the release manifest from the configured
// endpoint; a newer version for this platform gives its description, an equal
// or older one gives null.
Result<nlohmann::json> updater_check(const AppContext& ctx);
// The updater's download-and-install for the page: checks again, then
// replaces the running executable with the verified package (null), or fails
// with "Nenhuma atualização disponível." or the updater's text.
Result<nlohmann::json> updater_download_and_install(const AppContext& ctx);

}  // namespace kelo::fw
