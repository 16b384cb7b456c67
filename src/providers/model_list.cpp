#include "providers/model_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "net/http_client.h"
#include "net/url.h"
#include "providers/anthropic.h"
#include "providers/catalogue.h"
#include "providers/http_call.h"
#include "providers/json_read.h"
#include "providers/lm_studio.h"
#include "providers/ollama.h"
#include "providers/openai.h"

namespace kelo::providers {

namespace {

using namespace std::chrono_literals;
constexpr auto kApiLimit = 10s;
constexpr auto kLocalLimit = 5s;

using EntryReader = std::optional<ModelPair> (*)(const nlohmann::json&);

struct ListTexts {
    std::string vendor;     // "Anthropic" in "Anthropic retornou {}"
    std::string no_answer;  // the whole text when the request is not answered
};

// GETs a list and reads the array under `key` with `reader`.
Result<std::vector<ModelPair>> fetch_list(net::HttpRequest req, std::chrono::milliseconds limit, const ListTexts& texts,
                                          std::string_view key, EntryReader reader) {
    net::HttpClient client;
    auto answer = probe(client, std::move(req), limit);
    if (!answer)
        return fail(texts.no_answer.empty() ? fmt::format("Falha na conexao: {}", answer.error().message)
                                            : texts.no_answer);
    if (answer->status < 200 || answer->status > 299)
        return fail(fmt::format("{} retornou {}", texts.vendor, answer->status));
    if (answer->body_error) return fail(*answer->body_error);
    auto parsed = parse_json_text(answer->body);
    if (!parsed) return fail(parsed.error());
    std::vector<ModelPair> out;
    const auto* list = member(*parsed, key);
    if (!list || !list->is_array()) return out;
    for (const auto& entry : *list)
        if (auto pair = reader(entry)) out.push_back(std::move(*pair));
    return out;
}

bool openai_prefix_ok(std::string_view id) {
    return id.starts_with("gpt-") || id.starts_with("chatgpt") ||
           (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9');
}

std::optional<ModelPair> pair_from(const nlohmann::json& entry, std::string_view id_key,
                                   std::string_view label_key = {}) {
    const auto* id = string_member(entry, id_key);
    if (!id) return std::nullopt;
    const auto* label = label_key.empty() ? nullptr : string_member(entry, label_key);
    return ModelPair{*id, label ? *label : *id};
}

}  // namespace

std::optional<ModelPair> anthropic_model_pair(const nlohmann::json& entry) {
    return pair_from(entry, "id", "display_name");
}

std::optional<ModelPair> openai_chat_model_pair(const nlohmann::json& entry) {
    auto pair = pair_from(entry, "id");
    if (!pair || !openai_prefix_ok(pair->id) || !is_chat_model_id(pair->id)) return std::nullopt;
    return pair;
}

std::optional<ModelPair> ollama_model_pair(const nlohmann::json& entry) { return pair_from(entry, "name"); }

std::optional<ModelPair> lm_studio_model_pair(const nlohmann::json& entry) { return pair_from(entry, "id"); }

bool is_chat_model_id(std::string_view id) {
    for (std::string_view word : {"embed", "audio", "realtime", "image", "tts", "transcribe"})
        if (id.find(word) != std::string_view::npos) return false;
    return true;
}

Result<std::vector<ModelPair>> list_models_for(const ProviderConfig& config) {
    const auto* http = http_provider_by_type(config.type);
    if (!http) return std::vector<ModelPair>{};
    if (http->uses_api_key && (!config.api_key || config.api_key->empty())) return fail("API key nao configurada");
    return http->list_models(config);
}

Result<std::vector<ModelPair>> list_anthropic_models(const ProviderConfig& c) {
    net::HttpRequest req;
    req.url = anthropic_base_url() + "/v1/models?limit=100";
    req.headers.add("x-api-key", c.api_key.value_or(""));
    req.headers.add("anthropic-version", std::string(kAnthropicVersion));
    return fetch_list(std::move(req), kApiLimit, {"Anthropic", ""}, "data", anthropic_model_pair);
}

Result<std::vector<ModelPair>> list_openai_models(const ProviderConfig& c) {
    net::HttpRequest req;
    req.url = openai_base_url() + "/models";
    req.headers.add("Authorization", "Bearer " + c.api_key.value_or(""));
    auto pairs = fetch_list(std::move(req), kApiLimit, {"OpenAI", ""}, "data", openai_chat_model_pair);
    if (pairs)
        std::stable_sort(pairs->begin(), pairs->end(),
                         [](const ModelPair& a, const ModelPair& b) { return a.id > b.id; });
    return pairs;
}

Result<std::vector<ModelPair>> list_ollama_models(const ProviderConfig& c) {
    std::string base = c.ollama_url.value_or(std::string(kOllamaDefaultUrl));
    if (auto ok = check_local_base_url("Ollama", base); !ok) return fail(ok.error());
    net::HttpRequest req;
    req.url = base + "/api/tags";
    return fetch_list(std::move(req), kLocalLimit, {"Ollama", fmt::format("Ollama nao respondeu em {}", base)},
                      "models", ollama_model_pair);
}

Result<std::vector<ModelPair>> list_lm_studio_models(const ProviderConfig& c) {
    std::string base = c.lm_studio_url.value_or(std::string(kLmStudioDefaultUrl));
    if (auto ok = check_local_base_url("LM Studio", base); !ok) return fail(ok.error());
    net::HttpRequest req;
    req.url = fmt::format("{}/models", net::without_trailing_slashes(base));
    return fetch_list(std::move(req), kLocalLimit, {"LM Studio", fmt::format("LM Studio nao respondeu em {}", base)},
                      "data", lm_studio_model_pair);
}

}  // namespace kelo::providers
