#pragma once
// The command-line agents are built by a layer above this one; it hands its
// factory over at start-up, and create_provider() calls it for the
// catalogue's agent ids.
#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"
#include "providers/config.h"
#include "providers/provider.h"

namespace kelo::providers {

using AgentFactory =
    std::function<Result<std::unique_ptr<LlmProvider>>(const ProviderConfig&, const std::optional<McpEndpoint>&)>;

// Set once at start-up, before any command runs.
void set_agent_factory(AgentFactory factory);
// The factory, or null before it was set.
const AgentFactory& agent_factory();

}  // namespace kelo::providers
