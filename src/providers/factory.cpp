#include "providers/factory.h"

#include <fmt/format.h>

#include "model/cli_providers.h"
#include "providers/agents.h"
#include "providers/anthropic.h"
#include "providers/lm_studio.h"
#include "providers/ollama.h"
#include "providers/openai.h"

namespace kelo::providers {

namespace {

template <class P, class... Args>
std::unique_ptr<LlmProvider> build(const ProviderConfig& config, Args&&... args) {
    auto p = std::make_unique<P>(std::forward<Args>(args)...);
    p->set_temperature(config.temperature);
    return p;
}

bool has_key(const ProviderConfig& config) { return config.api_key && !config.api_key->empty(); }

}  // namespace

Result<std::unique_ptr<LlmProvider>> create_provider(const ProviderConfig& config, std::optional<McpEndpoint> mcp) {
    const auto& type = config.type;
    if (type == "none") return fail("Nenhum provider configurado. Va em Configuracoes > Provedor de IA.");
    if (type == "ollama") {
        if (config.ollama_url)
            if (auto ok = check_local_base_url("Ollama", *config.ollama_url); !ok) return fail(ok.error());
        return build<OllamaProvider>(config, config.ollama_url, config.model);
    }
    if (type == "lm_studio") {
        if (config.lm_studio_url)
            if (auto ok = check_local_base_url("LM Studio", *config.lm_studio_url); !ok) return fail(ok.error());
        return build<LmStudioProvider>(config, config.lm_studio_url, config.model);
    }
    if (type == "openai_api") {
        if (!has_key(config)) return fail("API key da OpenAI nao configurada");
        return build<OpenAiProvider>(config, *config.api_key, config.model);
    }
    if (type == "anthropic_api") {
        if (!has_key(config)) return fail("API key da Anthropic nao configurada");
        return build<AnthropicProvider>(config, *config.api_key, config.model);
    }
    if (model::cli_provider_by_id(type)) {
        if (const auto& agents = agent_factory()) return agents(config, mcp);
        return fail(fmt::format("Provider desconhecido: {}", type));  // only a process without the agents layer
    }
    return fail(fmt::format("Provider desconhecido: {}", type));
}

}  // namespace kelo::providers
