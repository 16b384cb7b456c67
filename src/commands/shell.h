#pragma once
// The shell's own commands: the channel check, the event check and the
// developer-tools switch (which has no effect: the web view carries no
// developer tools).
#include <span>
#include <string>

#include "commands/command.h"
#include "core/result.h"
#include "framework/app.h"

namespace kelo::fw {
class Window;
}

namespace kelo::commands {

inline constexpr const char* kPingText = "Bridge OK — o processo nativo está respondendo.";
inline constexpr const char* kSpikePayload = "Bridge OK — evento recebido via listen()";

std::string ping();
Result<void> spike_emit(fw::App& app);
Result<void> toggle_devtools(fw::Window* window);

// The commands, and their registration.
struct Context;
struct NoArgs;
Result<std::string> ping(Context& c, const NoArgs& a);
Result<void> spike_emit(Context& c, const NoArgs& a);
Result<void> toggle_devtools(Context& c, const NoArgs& a);
std::span<const Command> shell_commands();

}  // namespace kelo::commands
