#pragma once
// The provider configuration the front end sends with every command that
// needs a model, and its reader.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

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
