#pragma once
// The agents' branch of the provider factory.
#include <memory>
#include <optional>

#include "core/result.h"
#include "providers/config.h"
#include "providers/provider.h"

namespace kelo::agents {

// Claude Code, or another catalogue agent; an agent that uses the back end's
// tools needs the endpoint ("Conecte-se a uma empresa da Kelo antes de usar
// o {} no chat." without it). Fails with "Provider desconhecido: {}" for an
// id outside the catalogue.
Result<std::unique_ptr<providers::LlmProvider>> create_agent_provider(const providers::ProviderConfig& config,
                                                                      const std::optional<providers::McpEndpoint>& mcp);

// Hands create_agent_provider() to the provider factory (start-up).
void register_agent_factory();

}  // namespace kelo::agents
