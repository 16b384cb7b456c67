#pragma once
// install_app_update: brings the installed application up to the newest
// published release: obtains the updater from the built-in settings, checks
// the manifest, downloads the package, has its signature verified and
// replaces `target` (the running executable) with it. The running program is
// not restarted; the page offers that.
//
// Errors: "Updater indisponível: {}", "Falha ao checar atualização: {}",
// "Nenhuma atualização disponível.", "Falha ao baixar/instalar: {}".
// Standard error gets "[install_app_update] baixando {atual} → {nova}" before
// the download and "[install_app_update] instalado" after the install.
#include <filesystem>

#include "core/result.h"
#include "framework/context.h"

namespace kelo::commands {

Result<void> install_app_update(const fw::AppContext* ctx, const std::filesystem::path& target);

}  // namespace kelo::commands
