#pragma once
// The models a provider offers, for the settings screen.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/provider_results.h"
#include "providers/config.h"

namespace kelo::providers {

using model::ModelPair;  // id: what the provider expects; label: what the user sees

// Asks the configured HTTP provider for its models (the agents list theirs
// through the agents' own listing): the list of its catalogue entry, after
// the API key check of the providers that use one. Types without a model
// list give an empty list; failures are texts for the user.
Result<std::vector<ModelPair>> list_models_for(const ProviderConfig& config);

// The lists of the catalogue's entries: a GET of the vendor's model list
// (10 s for the APIs, 5 s for the local servers).
Result<std::vector<ModelPair>> list_anthropic_models(const ProviderConfig& config);
Result<std::vector<ModelPair>> list_openai_models(const ProviderConfig& config);  // newest id first
Result<std::vector<ModelPair>> list_ollama_models(const ProviderConfig& config);
Result<std::vector<ModelPair>> list_lm_studio_models(const ProviderConfig& config);

// Readers of one element of a vendor's list; nothing drops the element.
std::optional<ModelPair> anthropic_model_pair(const nlohmann::json& entry);
std::optional<ModelPair> openai_chat_model_pair(const nlohmann::json& entry);
std::optional<ModelPair> ollama_model_pair(const nlohmann::json& entry);
std::optional<ModelPair> lm_studio_model_pair(const nlohmann::json& entry);

// False when the id names an embedding, audio, realtime, image, speech or
// transcription model.
bool is_chat_model_id(std::string_view id);

}  // namespace kelo::providers
