#pragma once
// Commands of the provider settings screen: test a provider, list its
// models, keep its API key in the credential store, open a documentation or
// download page in the browser.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "framework/app.h"
#include "model/provider_results.h"
#include "providers/api_keys.h"
#include "providers/config.h"

namespace kelo::commands {

// providerConfig, forceRefresh -> {ok, kind, message, hint}
Result<model::ProviderCheckResult> check_provider(const providers::ProviderConfig& provider_config,
                                                  std::optional<bool> force_refresh);

// providerConfig -> [[id, label], ...]
Result<nlohmann::ordered_json> list_provider_models(const providers::ProviderConfig& provider_config);

// The API keys live in the credential store (providers/api_keys.h).
using providers::kProviderKeyService;

// providerType -> the stored key, or null when none is stored. Only the
// provider types the application knows are accepted.
Result<std::optional<std::string>> provider_key_get(const std::string& provider_type, platform::CredentialStore& store);

// providerType, apiKey. A blank key removes the stored one.
Result<void> provider_key_set(const std::string& provider_type, const std::string& api_key,
                              platform::CredentialStore& store);

// Only https:// addresses without control characters are handed to the
// desktop opener.
Result<void> open_external(const std::string& url, fw::App& app);

}  // namespace kelo::commands
