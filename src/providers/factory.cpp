/*
 * Chooses how a provider is made from its type alone: the HTTP catalogue is asked first, then the
 * command-line agents, whose maker is fetched at each call.
 */
#include "providers/factory.h"

#include <fmt/format.h>

#include "model/cli_providers.h"
#include "providers/agents.h"
#include "providers/catalogue.h"
#include "text/redact.h"

namespace kelo::providers {

Result<std::unique_ptr<LlmProvider>> create_provider(const ProviderConfig& config, std::optional<McpEndpoint> mcp) {
    const auto& type = config.type;
    // "none" is in neither catalogue; without this test it would end as an unknown provider.
    if (type == "none") return fail("Nenhum provider configurado. Va em Configuracoes > Provedor de IA.");
    if (const auto* http = http_provider_by_type(type)) return http->make(config);
    if (model::cli_provider_by_id(type)) {
        if (const auto& agents = agent_factory()) return agents(config, mcp);
        return fail(fmt::format("Provider desconhecido: {}",
                                text::quote_input(type)));  // only a process without the agents layer
    }
    return fail(fmt::format("Provider desconhecido: {}", text::quote_input(type)));
}

}  // namespace kelo::providers
