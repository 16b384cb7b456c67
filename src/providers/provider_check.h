#pragma once
// The provider test of the settings screen: one probe of the configured
// provider, a verdict, a message and, where the user can fix the problem, a
// hint with a command to run and a page to open.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/provider_results.h"
#include "providers/config.h"

namespace kelo::providers {

using model::ProviderCheckKind;
using model::ProviderCheckResult;
using model::ProviderHint;  // shell "bash"; the command is shown to the user, never run

// Hint builders, by provider type; nothing for a type without that hint.
std::optional<ProviderHint> api_key_hint(std::string_view type);
std::optional<ProviderHint> local_server_hint(std::string_view type);
std::optional<ProviderHint> install_hint(std::string_view type);

// Where the check looks for a program ("ollama"); by default the folders of
// PATH.
using ProgramLocator = std::function<std::optional<std::string>(std::string_view binary)>;
std::optional<std::string> find_on_path(std::string_view binary);

// Probes the configured provider with the check of its catalogue entry,
// after the API key check of the providers that use one (the catalogue
// agents are checked by the agents' own check, which the command calls for
// them). Every probe outcome is a result; the error texts are for "none" and
// unknown types.
Result<ProviderCheckResult> check_provider_config(const ProviderConfig& config, bool force_refresh,
                                                  const ProgramLocator& locate = find_on_path);

// The checks of the catalogue's entries: a GET of the local server's model
// list (5 s; Ollama's program looked for when it does not answer), or one
// request with the API key (10 s).
ProviderCheckResult check_ollama(const ProviderConfig& config, const ProgramLocator& locate);
ProviderCheckResult check_lm_studio(const ProviderConfig& config, const ProgramLocator& locate);
ProviderCheckResult check_openai_key(const ProviderConfig& config, const ProgramLocator& locate);
ProviderCheckResult check_anthropic_key(const ProviderConfig& config, const ProgramLocator& locate);

// Verdict of an API-key probe answer, by its exact status.
ProviderCheckResult classify_key_probe(long status, std::string_view body, std::string_view display_name,
                                       std::string_view type);

}  // namespace kelo::providers
