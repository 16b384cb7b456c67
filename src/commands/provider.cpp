#include "commands/provider.h"

#include <fmt/format.h>

#include "agents/agent_check.h"
#include "model/provider_results.h"
#include "platform/opener.h"
#include "text/control_chars.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> check_provider(const providers::ProviderConfig& provider_config,
                                              std::optional<bool> force_refresh) {
    auto result = agents::check_configured_provider(provider_config, force_refresh.value_or(false));
    if (!result) return fail(result.error());
    return model::provider_check_to_json(*result);
}

Result<nlohmann::ordered_json> list_provider_models(const providers::ProviderConfig& provider_config) {
    auto pairs = agents::list_configured_models(provider_config);
    if (!pairs) return fail(pairs.error());
    return model::write_model_pairs(*pairs);
}

Result<nlohmann::ordered_json> provider_key_get(const std::string& provider_type, platform::CredentialStore& store) {
    auto key = providers::read_api_key(provider_type, store);
    if (!key) return fail(key.error());
    if (!*key) return nullptr;
    return std::move(**key);
}

Result<nlohmann::ordered_json> provider_key_set(const std::string& provider_type, const std::string& api_key,
                                                platform::CredentialStore& store) {
    if (auto done = providers::store_api_key(provider_type, api_key, store); !done) return fail(done.error());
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
