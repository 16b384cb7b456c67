#include "commands/provider.h"

#include <fmt/format.h>

#include "agents/agent_check.h"
#include "agents/binary_resolver.h"
#include "model/cli_providers.h"
#include "model/provider_results.h"
#include "platform/opener.h"
#include "providers/model_list.h"
#include "providers/provider_check.h"
#include "text/control_chars.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> check_provider(const providers::ProviderConfig& provider_config,
                                              std::optional<bool> force_refresh) {
    const bool refresh = force_refresh.value_or(false);
    if (refresh) agents::forget_catalogue_binaries();
    if (const auto* agent = model::cli_provider_by_id(provider_config.type))
        return model::provider_check_to_json(agents::check_agent(*agent, provider_config));
    auto result = providers::check_provider_config(provider_config, refresh);
    if (!result) return fail(result.error());
    return model::provider_check_to_json(*result);
}

Result<nlohmann::ordered_json> list_provider_models(const providers::ProviderConfig& provider_config) {
    const auto* agent = model::cli_provider_by_id(provider_config.type);
    auto pairs =
        agent ? agents::list_agent_models(*agent, provider_config) : providers::list_models_for(provider_config);
    if (!pairs) return fail(pairs.error());
    return model::write_model_pairs(*pairs);
}

namespace {

const std::string kKeyService(kProviderKeyService);

Result<void> check_key_type(const std::string& type) {
    static constexpr std::string_view kHttpTypes[] = {"anthropic_api", "openai_api", "ollama", "lm_studio"};
    for (auto known : kHttpTypes)
        if (type == known) return {};
    if (model::cli_provider_by_id(type)) return {};
    return fail(fmt::format("Tipo de provider desconhecido: {}", type));
}

// The store's own text, with the cause named when no keyring can be reached.
std::string key_store_failure(std::string_view what, const std::string& error) {
    if (error == platform::kCredentialStoreUnavailable) return "Chaveiro do sistema indisponível: " + error;
    return fmt::format("Não consegui {} a chave de API no chaveiro ({}).", what, error);
}

}  // namespace

Result<nlohmann::ordered_json> provider_key_get(const std::string& provider_type, platform::CredentialStore& store) {
    if (auto known = check_key_type(provider_type); !known) return fail(known.error());
    auto key = store.get(kKeyService, provider_type);
    if (!key) return fail(key_store_failure("ler", key.error()));
    if (!*key) return nullptr;
    return std::move(**key);
}

Result<nlohmann::ordered_json> provider_key_set(const std::string& provider_type, const std::string& api_key,
                                                platform::CredentialStore& store) {
    if (auto known = check_key_type(provider_type); !known) return fail(known.error());
    const bool blank = api_key.find_first_not_of(" \t\r\n") == std::string::npos;
    auto done = blank ? store.remove(kKeyService, provider_type) : store.set(kKeyService, provider_type, api_key);
    if (!done) return fail(key_store_failure(blank ? "apagar" : "guardar", done.error()));
    return nullptr;
}

Result<nlohmann::ordered_json> open_external(const std::string& url, fw::App& app) {
    if (!url.starts_with("https://") || text::has_control_character(url))
        return fail(fmt::format("URL nao permitida: {}", url));
    auto* opener = app.opener();
    if (!opener) return fail("Não foi possível abrir o navegador: nenhum abridor de endereços disponível");
    auto opened = opener->open_url(url);
    if (!opened) return fail(opened.error());
    return nullptr;
}

}  // namespace kelo::commands
