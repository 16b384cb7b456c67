#pragma once
// The shell's own commands: the channel check, the event check and the
// developer-tools switch (which has no effect: the web view carries no
// developer tools).
#include <string>

#include "core/result.h"
#include "framework/app.h"
#include "framework/window.h"

namespace kelo::app {

inline constexpr const char* kPingText = "Bridge OK — o processo nativo está respondendo.";
inline constexpr const char* kSpikePayload = "Bridge OK — evento recebido via listen()";

std::string ping();
Result<void> spike_emit(fw::App& app);
Result<void> toggle_devtools(fw::Window* window);

}  // namespace kelo::app
