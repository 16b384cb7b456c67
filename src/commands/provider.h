#pragma once
// Commands of the provider settings screen: test a provider, list its
// models, open a documentation or download page in the browser.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/result.h"
#include "framework/app.h"
#include "providers/config.h"

namespace kelo::commands {

// providerConfig, forceRefresh -> {ok, kind, message, hint}
Result<nlohmann::ordered_json> check_provider(const providers::ProviderConfig& provider_config,
                                              std::optional<bool> force_refresh);

// providerConfig -> [[id, label], ...]
Result<nlohmann::ordered_json> list_provider_models(const providers::ProviderConfig& provider_config);

// url -> null. Only https:// addresses without control characters are
// handed to the desktop opener.
Result<nlohmann::ordered_json> open_external(const std::string& url, fw::App& app);

}  // namespace kelo::commands
