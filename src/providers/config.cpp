#include "providers/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "providers/json_read.h"
#include "model/unicode_space.h"

namespace kelo::providers {

namespace {

constexpr std::string_view kExpected = "struct ProviderConfig";

Result<std::optional<std::string>> optional_text(const nlohmann::json* v) {
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return fail(fmt::format("invalid type: {}, expected a string", json_kind(*v)));
    return std::optional<std::string>{v->get<std::string>()};
}

}  // namespace

Result<ProviderConfig> read_provider_config(const nlohmann::json& value) {
    auto fields = record_fields(value, kExpected, {"type", "apiKey", "model", "ollamaUrl", "lmStudioUrl", "cliPaths"}, 5);
    if (!fields) return fail(fields.error());
    const auto& f = *fields;
    ProviderConfig config;
    if (!f[0]) return fail("missing field `type`");
    if (!f[0]->is_string()) return fail(fmt::format("invalid type: {}, expected a string", json_kind(*f[0])));
    config.type = f[0]->get<std::string>();
    std::optional<std::string>* targets[] = {&config.api_key, &config.model, &config.ollama_url, &config.lm_studio_url};
    for (std::size_t i = 0; i < 4; ++i) {
        auto text = optional_text(f[i + 1]);
        if (!text) return fail(text.error());
        *targets[i] = std::move(*text);
    }
    if (const auto* paths = f[5]) {
        if (!paths->is_object()) return fail(fmt::format("invalid type: {}, expected a map", json_kind(*paths)));
        for (const auto& [id, path] : paths->items()) {
            if (!path.is_string()) return fail(fmt::format("invalid type: {}, expected a string", json_kind(path)));
            config.cli_paths.emplace(id, path.get<std::string>());
        }
    }
    return config;
}

std::optional<std::string> cli_path_override(const ProviderConfig& config, std::string_view provider_id) {
    auto it = config.cli_paths.find(std::string(provider_id));
    if (it == config.cli_paths.end()) return std::nullopt;
    auto trimmed = model::trim_unicode_space(it->second);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Result<void> check_local_base_url(std::string_view provider_name, std::string_view url) {
    auto starts_with_nocase = [&](std::string_view prefix) {
        return url.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (starts_with_nocase("http://") || starts_with_nocase("https://")) return {};
    return fail(fmt::format("Endereço do {} inválido: {} (use um endereço http:// ou https://)", provider_name, url));
}

}  // namespace kelo::providers
