#include "providers/provider_check.h"

#include <unistd.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "model/cli_providers.h"
#include "net/http_client.h"
#include "net/url.h"
#include "providers/anthropic.h"
#include "providers/catalogue.h"
#include "providers/http_call.h"
#include "providers/lm_studio.h"
#include "providers/ollama.h"
#include "providers/openai.h"
#include "text/redact.h"

namespace kelo::providers {

namespace {

using namespace std::chrono_literals;
constexpr auto kCheckLocalLimit = 5s;
constexpr auto kKeyProbeLimit = 10s;
constexpr std::string_view kAnthropicProbeBody =
    R"({"model":"claude-haiku-4-5","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})";

ProviderCheckResult verdict(bool ok, ProviderCheckKind kind, std::string message,
                            std::optional<ProviderHint> hint = std::nullopt) {
    return ProviderCheckResult{ok, kind, std::move(message), std::move(hint)};
}

ProviderCheckResult check_api_key(net::HttpRequest req, std::string_view display, std::string_view type) {
    net::HttpClient client;
    auto answer = probe(client, std::move(req), kKeyProbeLimit);
    if (!answer)
        return verdict(false, ProviderCheckKind::exec_failed,
                       fmt::format("Falha na conexao: {}", answer.error().message));
    return classify_key_probe(
        answer->status, answer->body_error ? std::string() : body_text(answer->headers, answer->body), display, type);
}

}  // namespace

ProviderCheckResult check_ollama(const ProviderConfig& c, const ProgramLocator& locate) {
    std::string base = c.ollama_url.value_or(std::string(kOllamaDefaultUrl));
    if (auto ok = check_local_base_url("Ollama", base); !ok)
        return verdict(false, ProviderCheckKind::misconfigured, ok.error());
    net::HttpClient client;
    net::HttpRequest req;
    req.url = base + "/api/tags";
    auto answer = probe(client, std::move(req), kCheckLocalLimit);
    if (!answer) {
        if (!locate("ollama"))
            return verdict(false, ProviderCheckKind::not_installed,
                           fmt::format("Ollama nao respondeu em {} e nao foi encontrado", base),
                           install_hint("ollama"));
        return verdict(false, ProviderCheckKind::not_running,
                       fmt::format("Ollama esta instalado, mas nao respondeu em {}", base),
                       local_server_hint("ollama"));
    }
    if (net::is_success(answer->status))
        return verdict(true, ProviderCheckKind::ok, fmt::format("Ollama disponivel em {}", base));
    return verdict(false, ProviderCheckKind::exec_failed, fmt::format("Ollama retornou {}", answer->status));
}

ProviderCheckResult check_lm_studio(const ProviderConfig& c, const ProgramLocator&) {
    std::string base = c.lm_studio_url.value_or(std::string(kLmStudioDefaultUrl));
    if (auto ok = check_local_base_url("LM Studio", base); !ok)
        return verdict(false, ProviderCheckKind::misconfigured, ok.error());
    net::HttpClient client;
    net::HttpRequest req;
    req.url = fmt::format("{}/models", net::without_trailing_slashes(base));
    auto answer = probe(client, std::move(req), kCheckLocalLimit);
    if (!answer)
        return verdict(false, ProviderCheckKind::not_running, fmt::format("LM Studio nao respondeu em {}", base),
                       local_server_hint("lm_studio"));
    if (net::is_success(answer->status))
        return verdict(true, ProviderCheckKind::ok, fmt::format("LM Studio disponivel em {}", base));
    return verdict(false, ProviderCheckKind::exec_failed, fmt::format("LM Studio retornou {}", answer->status));
}

ProviderCheckResult check_openai_key(const ProviderConfig& c, const ProgramLocator&) {
    net::HttpRequest req;
    req.url = openai_base_url() + "/models";
    req.headers.add("Authorization", "Bearer " + c.api_key.value_or(""));
    return check_api_key(std::move(req), "OpenAI", "openai_api");
}

ProviderCheckResult check_anthropic_key(const ProviderConfig& c, const ProgramLocator&) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = anthropic_base_url() + "/v1/messages";
    req.headers.add("x-api-key", c.api_key.value_or(""));
    req.headers.add("anthropic-version", std::string(kAnthropicVersion));
    req.headers.add("content-type", "application/json");
    req.body = std::string(kAnthropicProbeBody);
    return check_api_key(std::move(req), "Anthropic", "anthropic_api");
}

std::optional<ProviderHint> api_key_hint(std::string_view type) {
    const auto* http = http_provider_by_type(type);
    if (!http || !http->key_hint) return std::nullopt;
    return hint_from(*http->key_hint);
}

std::optional<ProviderHint> local_server_hint(std::string_view type) {
    const auto* http = http_provider_by_type(type);
    if (!http || !http->server_hint) return std::nullopt;
    return hint_from(*http->server_hint);
}

std::optional<ProviderHint> install_hint(std::string_view type) {
    if (const auto* info = model::cli_provider_by_id(type))
        return hint_from({fmt::format("{}; export PATH=\"{}:$PATH\"; {} --version", info->install_command(),
                                      info->install_folder(), info->binary),
                          info->docs_url, "settings.provider.open_docs", info->note_key});
    const auto* http = http_provider_by_type(type);
    if (!http || !http->install_hint) return std::nullopt;
    return hint_from(*http->install_hint);
}

std::optional<std::string> find_on_path(std::string_view binary) {
    const char* path = std::getenv("PATH");
    if (!path || binary.empty() || binary.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view dirs(path);
    while (true) {
        auto colon = dirs.find(':');
        auto dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            auto candidate = std::filesystem::path(dir) / binary;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

ProviderCheckResult classify_key_probe(long status, std::string_view body, std::string_view display_name,
                                       std::string_view type) {
    switch (status) {
        case 200: return verdict(true, ProviderCheckKind::ok, fmt::format("{} API autenticada", display_name));
        case 401: return verdict(false, ProviderCheckKind::bad_credentials, "API key invalida", api_key_hint(type));
        case 403:
            return verdict(false, ProviderCheckKind::bad_credentials, "API key sem permissao", api_key_hint(type));
        case 429:
            return verdict(true, ProviderCheckKind::ok,
                           fmt::format("{} API autenticada (rate limited, mas key valida)", display_name));
        default:
            return verdict(false, ProviderCheckKind::exec_failed,
                           fmt::format("{} retornou {}: {}", display_name, status, body));
    }
}

Result<ProviderCheckResult> check_provider_config(const ProviderConfig& config, bool force_refresh,
                                                  const ProgramLocator& locate) {
    (void)force_refresh;  // the agents' location cache is emptied by the agents' own check
    const auto& type = config.type;
    if (type == "none") return fail("Nenhum provider selecionado");
    const auto* http = http_provider_by_type(type);
    if (!http) return fail(fmt::format("Provider desconhecido: {}", text::quote_input(type)));
    if (http->uses_api_key && (!config.api_key || config.api_key->empty()))
        return verdict(false, ProviderCheckKind::bad_credentials, "API key nao configurada. Insira sua key abaixo.",
                       api_key_hint(type));
    return http->check(config, locate);
}

}  // namespace kelo::providers
