#include "providers/agents.h"

#include <fmt/format.h>

#include "model/cli_providers.h"

namespace kelo::providers {

std::optional<std::string> agent_name(std::string_view provider_id) {
    const auto* info = model::cli_provider_by_id(provider_id);
    if (!info) return std::nullopt;
    return std::string(info->name);
}

std::string agent_not_available_text(std::string_view provider_id) {
    return fmt::format("O agente {} ainda não está disponível nesta versão do Kelo.",
                       agent_name(provider_id).value_or(std::string(provider_id)));
}

}  // namespace kelo::providers
