#pragma once
// The settings screen's view of the agents: whether an agent is installed
// and answers --version, and the models Codex and Antigravity list.
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/cli_providers.h"
#include "model/provider_results.h"
#include "providers/config.h"

namespace kelo::agents {

// The settings screen's test of the configured provider: an agent's check
// below, else the HTTP provider's (providers/provider_check.h). With
// `force_refresh` the agents' locations are looked up afresh first.
Result<model::ProviderCheckResult> check_configured_provider(const providers::ProviderConfig& config,
                                                             bool force_refresh);

// The models of the configured provider: an agent's list below, else the
// HTTP provider's (providers/model_list.h).
Result<std::vector<model::ModelPair>> list_configured_models(const providers::ProviderConfig& config);

// Finds the agent (configured path, cache, search) and runs it with
// --version, at most 30 seconds.
model::ProviderCheckResult check_agent(const model::CliProviderInfo& info, const providers::ProviderConfig& config);

// "codex debug models" or "agy models", at most 30 seconds; the other agents
// have no list (empty).
Result<std::vector<model::ModelPair>> list_agent_models(const model::CliProviderInfo& info,
                                                        const providers::ProviderConfig& config);

Result<std::vector<model::ModelPair>> parse_codex_catalogue(std::string_view text);
std::vector<model::ModelPair> parse_agy_models(std::string_view text);

}  // namespace kelo::agents
