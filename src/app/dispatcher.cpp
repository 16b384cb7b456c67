/*
 * Runs the handler a call names and turns what comes back into a reply: an error, raw bytes or
 * text. A std::exception from the handler is answered as an error, on the calling thread and in a
 * pool task alike.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "commands/catalogue.h"
#include "core/worker_pool.h"

namespace kelo::app {
namespace {

void run(const commands::Command& command, fw::Call& call, fw::App& app) {
    Result<commands::Reply> answer = fail("");
    try {
        commands::Context ctx{app, call.window, command.name};
        answer = command.run(command.handler, ctx, call.args, call.raw_body);
    } catch (const std::exception& e) {
        answer = fail(fmt::format("erro interno no comando {}: {}", command.name, e.what()));
    }
    if (!answer) return call.reply(fail(std::move(answer.error())));
    if (answer->bytes) return fw::reply_with_bytes(call, std::move(*answer->bytes));
    call.reply(std::move(answer->text));
}

}  // namespace

std::span<const commands::Command> command_table() { return commands::all_commands(); }

const commands::Command* find_command(std::string_view name) {
    // The length bounds save a scan; a command whose name has fewer than 4 or more than 27 bytes
    // would never be found.
    if (name.size() < 4 || name.size() > 27) return nullptr;
    for (const commands::Command& c : command_table())
        if (c.name == name) return &c;
    return nullptr;
}

bool dispatch_command(fw::Call& call, fw::App& app) {
    const commands::Command* command = find_command(call.name);
    if (!command) return false;
    if (command->runs == Runs::Sync) {
        run(*command, call, app);
        return true;
    }
    // The call moves into the task, so the caller's object is spent afterwards; app is held by
    // reference and must outlive the task.
    WorkerPool::shared().spawn([command, call = std::move(call), &app]() mutable { run(*command, call, app); });
    return true;
}

}  // namespace kelo::app
