#pragma once
// Builds the configured model provider.
#include <memory>
#include <optional>

#include "core/result.h"
#include "providers/config.h"
#include "providers/provider.h"

namespace kelo::providers {

// A new provider for `config` (its temperature passed on to the HTTP
// providers), or the text that tells the user what is missing. The MCP
// endpoint is for the agents that use the back end's tools.
Result<std::unique_ptr<LlmProvider>> create_provider(const ProviderConfig& config, std::optional<McpEndpoint> mcp);

}  // namespace kelo::providers
