/*
 * Offers the provider commands: checking a provider, listing its models, reading and storing its
 * API key, and opening a link outside the app. Plain functions take what they need as parameters
 * and pass the work on to agents, providers or the framework. The Context overloads unpack the
 * JSON arguments and supply the app or its credential store. No state is kept here between calls.
 */
#include "commands/provider.h"

#include "agents/agent_check.h"
#include "commands/catalogue.h"
#include "framework/app_opener.h"
#include "model/provider_results.h"

namespace kelo::commands {

Result<model::ProviderCheckResult> check_provider(const providers::ProviderConfig& provider_config,
                                                  std::optional<bool> force_refresh) {
    // A flag that is left out counts as false, so only an explicit true forces the refresh.
    return agents::check_configured_provider(provider_config, force_refresh.value_or(false));
}

Result<nlohmann::ordered_json> list_provider_models(const providers::ProviderConfig& provider_config) {
    auto pairs = agents::list_configured_models(provider_config);
    if (!pairs) return fail(pairs.error());
    // The pairs become JSON here; ordered_json keeps object keys in the order they were inserted,
    // where plain json would sort them.
    return model::write_model_pairs(*pairs);
}

// Two layers of answer: the Result carries a failure of the read, the optional inside it whether
// there is a value. An empty optional is a success and reaches the page as null, so callers must
// test both.
Result<std::optional<std::string>> provider_key_get(const std::string& provider_type,
                                                    platform::CredentialStore& store) {
    return providers::read_api_key(provider_type, store);
}

Result<void> provider_key_set(const std::string& provider_type, const std::string& api_key,
                              platform::CredentialStore& store) {
    return providers::store_api_key(provider_type, api_key, store);
}

Result<void> open_external(const std::string& url, fw::App& app) { return fw::open_external_url(app, url); }

// ------------------------------------------------------------ the commands

struct CheckProviderArgs {
    providers::ProviderConfig provider_config;
    std::optional<bool> force_refresh;
};
// The keys are the names the page sends, and each is tied to its member by pointer, so the order
// of the fields in the struct does not matter to the JSON.
constexpr auto json_record(kelo::json::Tag<CheckProviderArgs>) {
    using A = CheckProviderArgs;
    return kelo::json::record<A>("CheckProviderArgs", kelo::json::field("providerConfig", &A::provider_config),
                                 kelo::json::field("forceRefresh", &A::force_refresh));
}
struct ListProviderModelsArgs {
    providers::ProviderConfig provider_config;
};
constexpr auto json_record(kelo::json::Tag<ListProviderModelsArgs>) {
    return kelo::json::record<ListProviderModelsArgs>(
        "ListProviderModelsArgs", kelo::json::field("providerConfig", &ListProviderModelsArgs::provider_config));
}
struct ProviderKeyGetArgs {
    std::string provider_type;
};
constexpr auto json_record(kelo::json::Tag<ProviderKeyGetArgs>) {
    return kelo::json::record<ProviderKeyGetArgs>(
        "ProviderKeyGetArgs", kelo::json::field("providerType", &ProviderKeyGetArgs::provider_type));
}
struct ProviderKeySetArgs {
    std::string provider_type;
    std::string api_key;
};
constexpr auto json_record(kelo::json::Tag<ProviderKeySetArgs>) {
    using A = ProviderKeySetArgs;
    return kelo::json::record<A>("ProviderKeySetArgs", kelo::json::field("providerType", &A::provider_type),
                                 kelo::json::field("apiKey", &A::api_key));
}
struct OpenExternalArgs {
    std::string url;
};
constexpr auto json_record(kelo::json::Tag<OpenExternalArgs>) {
    return kelo::json::record<OpenExternalArgs>("OpenExternalArgs", kelo::json::field("url", &OpenExternalArgs::url));
}

// The context stays unnamed because the check needs only the configuration in the arguments; the
// same holds for listing models.
Result<model::ProviderCheckResult> check_provider(Context&, const CheckProviderArgs& a) {
    return check_provider(a.provider_config, a.force_refresh);
}
Result<nlohmann::ordered_json> list_provider_models(Context&, const ListProviderModelsArgs& a) {
    return list_provider_models(a.provider_config);
}
// The key commands take the credential store from the app here, so the plain overloads can also be
// called with another store.
Result<std::optional<std::string>> provider_key_get(Context& c, const ProviderKeyGetArgs& a) {
    return provider_key_get(a.provider_type, c.app.credentials());
}
Result<void> provider_key_set(Context& c, const ProviderKeySetArgs& a) {
    return provider_key_set(a.provider_type, a.api_key, c.app.credentials());
}
Result<void> open_external(Context& c, const OpenExternalArgs& a) { return open_external(a.url, c.app); }

// Each name stands for two overloads, and the one taking a Context and an argument struct is the
// command. All of them run as tasks. The list is static so that the returned span stays valid.
std::span<const Command> provider_commands() {
    static const Command list[] = {
        command("check_provider", Runs::Task, &check_provider),
        command("list_provider_models", Runs::Task, &list_provider_models),
        command("open_external", Runs::Task, &open_external),
        command("provider_key_get", Runs::Task, &provider_key_get),
        command("provider_key_set", Runs::Task, &provider_key_set),
    };
    return list;
}

}  // namespace kelo::commands
