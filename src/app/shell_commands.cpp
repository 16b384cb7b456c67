/*
 * Answers the two checks with fixed texts; the developer-tools command only verifies that a window
 * called it.
 */
#include "app/shell_commands.h"

namespace kelo::app {

std::string ping() { return kPingText; }

Result<void> spike_emit(fw::App& app) { return app.emit("spike_event", kSpikePayload); }

Result<void> toggle_devtools(fw::Window* window) {
    if (!window) return fail("O comando toggle_devtools só pode ser chamado de uma janela com web view.");
    return {};
}

}  // namespace kelo::app
