/*
 * Turns the page's JSON argument into a ProviderConfig in two stages, the typed record first and
 * then the map of program paths, and holds the small checks made later on its paths and local
 * addresses.
 */
#include "providers/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "json/errors.h"
#include "json/json.h"
#include "text/unicode_space.h"

namespace kelo::providers {

Result<ProviderConfig> read_provider_config(const nlohmann::json& value) {
    auto arg = json::from_value<ProviderConfigArgument>(value);
    if (!arg) return fail(arg.error());
    // Filled by position, so the order must follow the fields of ProviderConfig. The paths start
    // empty and are added below; the temperature stays unset, whatever the page sent.
    ProviderConfig config{std::move(arg->type),
                          std::move(arg->api_key),
                          std::move(arg->model),
                          std::move(arg->ollama_url),
                          std::move(arg->lm_studio_url),
                          {},
                          std::nullopt};
    // items() would also walk an array, with its indexes as keys, so the kind is checked first.
    if (!arg->cli_paths.is_object()) return fail(json::invalid_type(json::describe(arg->cli_paths), "a map"));
    for (const auto& [id, path] : arg->cli_paths.items()) {
        if (!path.is_string()) return fail(json::invalid_type(json::describe(path), "a string"));
        config.cli_paths.emplace(id, path.get<std::string>());
    }
    return config;
}

std::optional<std::string> cli_path_override(const ProviderConfig& config, std::string_view provider_id) {
    auto it = config.cli_paths.find(std::string(provider_id));
    if (it == config.cli_paths.end()) return std::nullopt;
    auto trimmed = text::trim_unicode_space(it->second);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<void> check_local_base_url(std::string_view provider_name, std::string_view url) {
    auto starts_with_nocase = [&](std::string_view prefix) {
        return url.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (starts_with_nocase("http://") || starts_with_nocase("https://")) return {};
    return fail(fmt::format("Endereço do {} inválido: {} (use um endereço http:// ou https://)", provider_name, url));
}

}  // namespace kelo::providers
