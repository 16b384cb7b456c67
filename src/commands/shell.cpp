/*
 * Answers three small commands, each as a plain function plus an overload that takes only what it
 * needs from the Context.
 */
#include "commands/shell.h"

#include "commands/catalogue.h"
#include "framework/app.h"

namespace kelo::commands {

std::string ping() { return kPingText; }

Result<void> spike_emit(fw::App& app) { return app.emit("spike_event", kSpikePayload); }

Result<void> toggle_devtools(fw::Window* window) {
    // A window is required even though the call changes nothing.
    if (!window) return fail("O comando toggle_devtools só pode ser chamado de uma janela com web view.");
    return {};
}

Result<std::string> ping(Context&, const NoArgs&) { return ping(); }
Result<void> spike_emit(Context& c, const NoArgs&) { return spike_emit(c.app); }
Result<void> toggle_devtools(Context& c, const NoArgs&) { return toggle_devtools(c.window); }

std::span<const Command> shell_commands() {
    // Static, because the returned span only points at the array.
    static const Command list[] = {
        command("ping", Runs::Sync, &ping),
        command("spike_emit", Runs::Sync, &spike_emit),
        command("toggle_devtools", Runs::Sync, &toggle_devtools),
    };
    return list;
}

}  // namespace kelo::commands
