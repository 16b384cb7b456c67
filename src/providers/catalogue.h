#pragma once
// The built-in catalogue of the HTTP model providers, one entry per type the
// front end sends: how the provider is made, how its models are listed, how
// the settings screen names and checks it, the hints it shows there, and how
// a chat message's attachments travel to it. Adding an HTTP provider is adding
// its entry. The command-line agents have their own catalogue
// (model/cli_providers.h); a type is in one of the two, "none", or unknown.
// The page's list of providers is written from both (tools/provider_types).
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/attachment_form.h"
#include "model/provider_results.h"
#include "providers/config.h"
#include "providers/provider.h"
#include "providers/provider_check.h"

namespace kelo::providers {

// A hint of the settings screen as texts of the catalogue; the shell is that
// of this system (model::kInstallShell).
struct HintText {
    std::optional<std::string_view> command;  // shown to the user, never run
    std::string_view docs_url;
    std::string_view docs_label;  // a key of the front end's texts
    std::string_view note;        // a key of the front end's texts
};

struct HttpProviderInfo {
    std::string_view type;   // the front end's provider type; unique
    std::string_view label;  // its name in the settings and the chat's choice
    // Keeps an API key in the keyring (providers/api_keys.h); listing and
    // checking fail at once without one.
    bool uses_api_key = false;
    model::AttachmentForm attachments = model::AttachmentForm::Plain;
    // The provider of a configuration of this type, or the text that says
    // what is missing.
    Result<std::unique_ptr<LlmProvider>> (*make)(const ProviderConfig&);
    // The models it offers, asked of the provider itself.
    Result<std::vector<model::ModelPair>> (*list_models)(const ProviderConfig&);
    // One probe and its verdict; `locate` finds a local server's program.
    model::ProviderCheckResult (*check)(const ProviderConfig&, const ProgramLocator& locate);
    std::optional<HintText> key_hint;      // where to get an API key
    std::optional<HintText> server_hint;   // how to start the local server
    std::optional<HintText> install_hint;  // how to install it
};

// "anthropic_api", "openai_api", "ollama", "lm_studio", in that order.
extern const std::array<HttpProviderInfo, 4> HTTP_PROVIDERS;

// The entry whose type equals `type` byte for byte, or null.
const HttpProviderInfo* http_provider_by_type(std::string_view type);

// Whether `type` is an entry of either catalogue ("none" is not).
bool is_known_provider_type(std::string_view type);

// How attachments travel to the provider of `type`: its entry's form in
// either catalogue, the plain form for any other type.
model::AttachmentForm attachment_form(std::string_view type);

// The hint of the catalogue's texts.
model::ProviderHint hint_from(const HintText& text);

}  // namespace kelo::providers
