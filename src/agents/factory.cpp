/*
 * Builds the chat provider for an agent from its configuration: Claude Code has a class of its
 * own, and the other catalogue agents share CliAgentProvider. The provider factory reaches this
 * code through the function pointer that register_agent_factory() hands over.
 */
#include "agents/factory.h"

#include <fmt/format.h>

#include "agents/claude_chat.h"
#include "agents/cli_chat.h"
#include "model/cli_providers.h"
#include "providers/agents.h"
#include "text/redact.h"

namespace kelo::agents {

Result<std::unique_ptr<providers::LlmProvider>> create_agent_provider(
    const providers::ProviderConfig& config, const std::optional<providers::McpEndpoint>& mcp) {
    if (config.type == claude_code_info().id)
        return std::make_unique<ClaudeCodeProvider>(mcp, providers::cli_path_override(config, config.type),
                                                    config.model);
    const auto* info = model::cli_provider_by_id(config.type);
    // An entry without args_with_mcp gets the same error as an unknown id.
    if (!info || !info->args_with_mcp)
        return fail(fmt::format("Provider desconhecido: {}", text::quote_input(config.type)));
    if (info->uses_mcp && !mcp)
        return fail(fmt::format("Conecte-se a uma empresa da Kelo antes de usar o {} no chat.", info->name));
    // The provider keeps a reference to *info, so the catalogue entry must outlive it. An agent
    // that does not use MCP gets no endpoint even if the caller has one.
    return std::make_unique<CliAgentProvider>(*info, providers::cli_path_override(config, info->id), config.model,
                                              info->uses_mcp ? mcp : std::nullopt);
}

void register_agent_factory() { providers::set_agent_factory(create_agent_provider); }

}  // namespace kelo::agents
