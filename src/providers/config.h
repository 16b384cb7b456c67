#pragma once
// The provider configuration the front end sends with every command that
// needs a model, and its reader.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/schema.h"

namespace kelo::providers {

struct ProviderConfig {
    std::string type;                              // "ollama", "anthropic_api", "codex", ...
    std::optional<std::string> api_key;            // apiKey
    std::optional<std::string> model;              // model
    std::optional<std::string> ollama_url;         // ollamaUrl
    std::optional<std::string> lm_studio_url;      // lmStudioUrl
    std::map<std::string, std::string> cli_paths;  // cliPaths: provider id -> program path
    std::optional<float> temperature;              // set by callers inside the program only
};

// The `providerConfig` argument as the page sends it; cliPaths is checked
// apart, as a map of texts.
struct ProviderConfigArgument {
    std::string type;
    std::optional<std::string> api_key, model, ollama_url, lm_studio_url;
    nlohmann::json cli_paths = nlohmann::json::object();
};

constexpr auto json_record(json::Tag<ProviderConfigArgument>) {
    using A = ProviderConfigArgument;
    return json::record<A>("ProviderConfig", json::field("type", &A::type), json::field("apiKey", &A::api_key),
                           json::field("model", &A::model), json::field("ollamaUrl", &A::ollama_url),
                           json::field("lmStudioUrl", &A::lm_studio_url), json::defaulted("cliPaths", &A::cli_paths));
}

// Reads the `providerConfig` argument: an object (type required; apiKey,
// model, ollamaUrl, lmStudioUrl strings or null; cliPaths an object of
// strings; other keys skipped) or an array of those values in that order
// (five or six elements). Error texts name the record as
// "struct ProviderConfig".
Result<ProviderConfig> read_provider_config(const nlohmann::json& value);

// The trimmed path configured under cliPaths for `provider_id`; nothing when
// missing or blank.
std::optional<std::string> cli_path_override(const ProviderConfig& config, std::string_view provider_id);

// The back end's MCP address and session token, handed over by the chat turn
// for the agents that use the back end's tools.
struct McpEndpoint {
    std::string url;    // "{base}/mcp"
    std::string token;  // session token; never logged
};

// Base address of a local server (Ollama, LM Studio): accepts http:// and
// https:// (any letter case) only; the error text names the provider and
// the address.
Result<void> check_local_base_url(std::string_view provider_name, std::string_view url);

}  // namespace kelo::providers
