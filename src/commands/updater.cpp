/*
 * Runs an update as a chain of steps that stops at the first failure and puts a stage prefix
 * before the error text it got. The command overload finds the executable and the managed
 * AppContext, then calls the plain function, which does the work.
 */
#include "commands/updater.h"

#include <fmt/format.h>

#include "commands/catalogue.h"
#include "core/log.h"
#include "framework/updater.h"

namespace kelo::commands {

Result<void> install_app_update(const fw::AppContext* ctx, const std::filesystem::path& target) {
    if (!ctx) return fail("Updater indisponível: a configuração do aplicativo não foi carregada");
    if (auto usable = fw::check_updater_config(ctx->updater); !usable)
        return fail(fmt::format("Updater indisponível: {}", usable.error()));

    auto update = fw::check_for_update(*ctx);
    if (!update) return fail(fmt::format("Falha ao checar atualização: {}", update.error()));
    // The check itself worked here; an empty inner value means it found nothing to install.
    if (!*update) return fail("Nenhuma atualização disponível.");

    logf("[install_app_update] baixando {} → {}", (*update)->current_version, (*update)->version);
    auto done = fw::download_and_install(**update, ctx->updater, target);
    if (!done) return fail(fmt::format("Falha ao baixar/instalar: {}", done.error()));
    log_line("[install_app_update] instalado");
    return {};
}

Result<void> install_app_update(Context& c, const NoArgs&) {
    auto target = fw::running_executable();
    if (!target) return fail(fmt::format("Updater indisponível: {}", target.error()));
    // The temporary shared_ptr lives until the call returns, so the raw pointer stays valid; it is
    // null when no AppContext was registered.
    return install_app_update(c.app.try_state<fw::AppContext>().get(), *target);
}

std::span<const Command> updater_commands() {
    static const Command list[] = {
        command("install_app_update", Runs::Task, &install_app_update),
    };
    return list;
}

}  // namespace kelo::commands
