#include "providers/catalogue.h"

#include "model/cli_providers.h"
#include "providers/anthropic.h"
#include "providers/lm_studio.h"
#include "providers/model_list.h"
#include "providers/ollama.h"
#include "providers/openai.h"

namespace kelo::providers {

namespace {

constexpr std::string_view kOllamaDownload = "https://ollama.com/download";

bool has_key(const ProviderConfig& config) { return config.api_key && !config.api_key->empty(); }

template <class P, class... Args>
std::unique_ptr<LlmProvider> build(const ProviderConfig& config, Args&&... args) {
    auto p = std::make_unique<P>(std::forward<Args>(args)...);
    p->set_temperature(config.temperature);
    return p;
}

Result<std::unique_ptr<LlmProvider>> make_anthropic(const ProviderConfig& config) {
    if (!has_key(config)) return fail("API key da Anthropic nao configurada");
    return build<AnthropicProvider>(config, *config.api_key, config.model);
}

Result<std::unique_ptr<LlmProvider>> make_openai(const ProviderConfig& config) {
    if (!has_key(config)) return fail("API key da OpenAI nao configurada");
    return build<OpenAiProvider>(config, *config.api_key, config.model);
}

Result<std::unique_ptr<LlmProvider>> make_ollama(const ProviderConfig& config) {
    if (config.ollama_url)
        if (auto ok = check_local_base_url("Ollama", *config.ollama_url); !ok) return fail(ok.error());
    return build<OllamaProvider>(config, config.ollama_url, config.model);
}

Result<std::unique_ptr<LlmProvider>> make_lm_studio(const ProviderConfig& config) {
    if (config.lm_studio_url)
        if (auto ok = check_local_base_url("LM Studio", *config.lm_studio_url); !ok) return fail(ok.error());
    return build<LmStudioProvider>(config, config.lm_studio_url, config.model);
}

}  // namespace

const std::array<HttpProviderInfo, 4> HTTP_PROVIDERS{{
    {
        .type = "anthropic_api",
        .label = "Anthropic (API)",
        .uses_api_key = true,
        .attachments = model::AttachmentForm::Parts,
        .make = make_anthropic,
        .list_models = list_anthropic_models,
        .check = check_anthropic_key,
        .key_hint = HintText{std::nullopt, "https://console.anthropic.com/settings/keys",
                             "settings.provider.open_console", "settings.provider.note_paste_key"},
        .server_hint = std::nullopt,
        .install_hint = std::nullopt,
    },
    {
        .type = "openai_api",
        .label = "OpenAI (API)",
        .uses_api_key = true,
        .attachments = model::AttachmentForm::Parts,
        .make = make_openai,
        .list_models = list_openai_models,
        .check = check_openai_key,
        .key_hint = HintText{std::nullopt, "https://platform.openai.com/api-keys", "settings.provider.open_console",
                             "settings.provider.note_paste_key"},
        .server_hint = std::nullopt,
        .install_hint = std::nullopt,
    },
    {
        .type = "ollama",
        .label = "Ollama (local)",
        .uses_api_key = false,
        .attachments = model::AttachmentForm::Plain,
        .make = make_ollama,
        .list_models = list_ollama_models,
        .check = check_ollama,
        .key_hint = std::nullopt,
        .server_hint = HintText{"ollama serve", kOllamaDownload, "settings.provider.open_download",
                                "settings.provider.note_keep_running"},
        .install_hint = HintText{"curl -fsSL https://ollama.com/install.sh | sh && ollama serve", kOllamaDownload,
                                 "settings.provider.open_download", "settings.provider.note_keep_running"},
    },
    {
        .type = "lm_studio",
        .label = "LM Studio (local)",
        .uses_api_key = false,
        .attachments = model::AttachmentForm::Plain,
        .make = make_lm_studio,
        .list_models = list_lm_studio_models,
        .check = check_lm_studio,
        .key_hint = std::nullopt,
        .server_hint = HintText{std::nullopt, "https://lmstudio.ai/docs/app/api", "settings.provider.open_docs",
                                "settings.provider.note_lmstudio_server"},
        .install_hint = std::nullopt,
    },
}};

const HttpProviderInfo* http_provider_by_type(std::string_view type) {
    for (const auto& p : HTTP_PROVIDERS)
        if (p.type == type) return &p;
    return nullptr;
}

bool is_known_provider_type(std::string_view type) {
    return http_provider_by_type(type) || model::cli_provider_by_id(type);
}

model::AttachmentForm attachment_form(std::string_view type) {
    if (const auto* http = http_provider_by_type(type)) return http->attachments;
    if (const auto* agent = model::cli_provider_by_id(type)) return agent->attachments;
    return model::AttachmentForm::Plain;
}

model::ProviderHint hint_from(const HintText& text) {
    return model::ProviderHint{std::string(model::kInstallShell),
                               text.command ? std::optional<std::string>(*text.command) : std::nullopt,
                               std::string(text.docs_url), std::string(text.docs_label), std::string(text.note)};
}

}  // namespace kelo::providers
