#pragma once
// Command results of the AI providers: the check of a provider and its models.
// The dispatcher writes the check by its record (keys in the order the
// front end expects; an absent value is null or, where a record says so,
// left out), the models by write_model_pairs.
#include "json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::model {

enum class ProviderCheckKind : std::uint8_t {
    ok,
    misconfigured,
    not_running,
    bad_credentials,
    not_installed,
    exec_failed
};

// How the user can fix a provider. Keys docsUrl and docsLabel are camel case.
struct ProviderHint {
    std::string shell;
    std::optional<std::string> command;
    std::string docs_url;
    std::string docs_label;  // a key of the front end's texts
    std::string note;        // a key of the front end's texts

    bool operator==(const ProviderHint&) const = default;
};

struct ProviderCheckResult {
    bool ok = false;
    ProviderCheckKind kind = ProviderCheckKind::ok;
    std::string message;
    std::optional<ProviderHint> hint;

    bool operator==(const ProviderCheckResult&) const = default;
};

// One model offered for a provider, written as the pair [id, label].
struct ModelPair {
    std::string id;
    std::string label;

    bool operator==(const ModelPair&) const = default;
};

constexpr auto json_enum(json::Tag<ProviderCheckKind>) {
    return json::enumeration<ProviderCheckKind>("ok", "misconfigured", "not_running", "bad_credentials",
                                                "not_installed", "exec_failed");
}

constexpr auto json_record(json::Tag<ProviderHint>) {
    using R = ProviderHint;
    return json::record<R>("ProviderHint", json::field("shell", &R::shell), json::field("command", &R::command),
                           json::field("docsUrl", &R::docs_url), json::field("docsLabel", &R::docs_label),
                           json::field("note", &R::note));
}

constexpr auto json_record(json::Tag<ProviderCheckResult>) {
    using R = ProviderCheckResult;
    return json::record<R>("ProviderCheckResult", json::field("ok", &R::ok), json::field("kind", &R::kind),
                           json::field("message", &R::message), json::field("hint", &R::hint));
}

// [[id, label], ...]
nlohmann::ordered_json write_model_pairs(const std::vector<ModelPair>& list);

}  // namespace kelo::model

// Compiled once, in provider_results.cpp.
KELO_JSON_EXTERN_CODEC(kelo::model::ProviderHint);
KELO_JSON_EXTERN_CODEC(kelo::model::ProviderCheckResult);
