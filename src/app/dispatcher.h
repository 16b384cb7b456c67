#pragma once
// The program's command dispatcher: the commands the page calls by name,
// each declared once beside its handler (commands/command.h). A call is
// matched by its whole name, then answered at once on the calling thread or
// by a task on the worker pool; its arguments are read from the JSON payload
// into the command's argument record and its answer written by the same
// records mechanism.
#include <span>
#include <string_view>

#include "commands/command.h"
#include "framework/app.h"
#include "framework/channel.h"

namespace kelo::app {

using commands::Runs;

// Every command, in the order of its areas.
std::span<const commands::Command> command_table();
// Exact, case-sensitive match of the whole name.
const commands::Command* find_command(std::string_view name);

// The invoke handler: false for an unknown name (the call is left
// unanswered); otherwise the call is answered now (sync) or by its task.
bool dispatch_command(fw::Call& call, fw::App& app);

}  // namespace kelo::app
