// Model lists and provider checks against the vendor fakes.
#include <gtest/gtest.h>

#include "fakes/anthropic_fake.h"
#include "fakes/lm_studio_fake.h"
#include "fakes/ollama_fake.h"
#include "fakes/openai_fake.h"
#include "fakes/scoped_env.h"
#include "providers/model_list.h"
#include "providers/provider_check.h"

namespace kelo::providers {
namespace {

using model::ProviderCheckKind;

ProviderConfig config(std::string type, std::optional<std::string> key = std::nullopt) {
    ProviderConfig c;
    c.type = std::move(type);
    c.api_key = std::move(key);
    return c;
}

std::string closed_base() {
    test::OllamaFake gone;
    return gone.base_url();
}

TEST(ModelList, AnthropicPairsAndFailures) {
    test::AnthropicFake fake;
    test::ScopedEnv env;
    env.set("ANTHROPIC_BASE_URL", fake.base_url());
    auto pairs = list_models_for(config("anthropic_api", "sk-ant-test"));
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(*pairs, (std::vector<ModelPair>{{"claude-sonnet-5", "Claude Sonnet 5"},
                                              {"claude-haiku-4-5", "claude-haiku-4-5"}}));
    EXPECT_EQ(fake.requests().back().target, "/v1/models?limit=100");

    EXPECT_EQ(list_models_for(config("anthropic_api", "")).error(), "API key nao configurada");
    EXPECT_EQ(list_models_for(config("anthropic_api", "bad")).error(), "Anthropic retornou 401");
    fake.force_status(200, "not json");
    EXPECT_FALSE(list_models_for(config("anthropic_api", "sk-ant-test")).error().empty());
    env.set("ANTHROPIC_BASE_URL", closed_base());
    EXPECT_TRUE(list_models_for(config("anthropic_api", "k")).error().starts_with("Falha na conexao: "));
}

TEST(ModelList, OpenAiKeepsChatModelsHighestFirst) {
    test::OpenAiFake fake;
    test::ScopedEnv env;
    env.set("OPENAI_BASE_URL", fake.api_base());
    fake.set_models({{"data",
                      {{{"id", "gpt-4o"}},
                       {{"id", "o1"}},
                       {{"id", "o3-mini"}},
                       {{"id", "gpt-4o-audio-preview"}},
                       {{"id", "chatgpt-4o-latest"}},
                       {{"id", "o"}},
                       {{"id", "omni"}},
                       {{"id", "GPT-4"}},
                       {{"id", "text-embedding-3-small"}},
                       {{"id", "gpt-4.1"}},
                       {{"id", 5}}}}});
    auto pairs = list_models_for(config("openai_api", "sk-test"));
    ASSERT_TRUE(pairs) << pairs.error();
    std::vector<std::string> ids;
    for (const auto& p : *pairs) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"o3-mini", "o1", "gpt-4o", "gpt-4.1", "chatgpt-4o-latest"}));
    EXPECT_EQ(list_models_for(config("openai_api", "bad")).error(), "OpenAI retornou 401");
}

TEST(ModelList, LocalServersAndOtherTypes) {
    test::OllamaFake ollama;
    auto c = config("ollama");
    c.ollama_url = ollama.base_url();
    auto pairs = list_models_for(c);
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(pairs->size(), 2u);
    EXPECT_EQ((*pairs)[0], (ModelPair{"llama3:latest", "llama3:latest"}));
    ollama.set_models({{"models", "nope"}});
    EXPECT_TRUE(list_models_for(c)->empty());
    c.ollama_url = closed_base();
    EXPECT_EQ(list_models_for(c).error(), "Ollama nao respondeu em " + *c.ollama_url);
    c.ollama_url = "file:///tmp";
    EXPECT_FALSE(list_models_for(c));

    test::LmStudioFake lm;
    auto l = config("lm_studio");
    l.lm_studio_url = lm.base_url() + "/v1//";
    ASSERT_TRUE(list_models_for(l));
    EXPECT_EQ(lm.requests().back().path, "/v1/models");
    lm.force_status(500, "x");
    EXPECT_EQ(list_models_for(l).error(), "LM Studio retornou 500");
    l.lm_studio_url = closed_base() + "/v1/";
    EXPECT_EQ(list_models_for(l).error(), "LM Studio nao respondeu em " + *l.lm_studio_url);

    // The agents list their models through the agents' own listing.
    for (const char* type : {"claude_code", "codex", "antigravity", "gemini", "copilot", "none", "", "whatever"})
        EXPECT_TRUE(list_models_for(config(type))->empty()) << type;
}

struct Expect {
    bool ok;
    ProviderCheckKind kind;
    std::string message;
    bool hint;
};

void expect_check(const Result<ProviderCheckResult>& r, const Expect& e) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->ok, e.ok) << r->message;
    EXPECT_EQ(r->kind, e.kind) << r->message;
    EXPECT_TRUE(r->message.starts_with(e.message)) << r->message;
    EXPECT_EQ(r->hint.has_value(), e.hint) << r->message;
    if (r->hint) {
        EXPECT_EQ(r->hint->shell, "bash");
    }
}

TEST(ProviderCheck, ApiKeyProbes) {
    test::AnthropicFake anthropic;
    test::OpenAiFake openai;
    test::ScopedEnv env;
    env.set("ANTHROPIC_BASE_URL", anthropic.base_url()).set("OPENAI_BASE_URL", openai.api_base());
    for (auto [type, display, fake, key] : {std::tuple<std::string, std::string, test::ChatApiFake*, std::string>{
                                                "anthropic_api", "Anthropic", &anthropic, "sk-ant-test"},
                                            {"openai_api", "OpenAI", &openai, "sk-test"}}) {
        expect_check(
            check_provider_config(config(type, ""), false),
            {false, ProviderCheckKind::bad_credentials, "API key nao configurada. Insira sua key abaixo.", true});
        expect_check(check_provider_config(config(type, key), false),
                     {true, ProviderCheckKind::ok, display + " API autenticada", false});
        expect_check(check_provider_config(config(type, "wrong"), false),
                     {false, ProviderCheckKind::bad_credentials, "API key invalida", true});
        for (auto [status, want] :
             {std::pair<int, Expect>{403, {false, ProviderCheckKind::bad_credentials, "API key sem permissao", true}},
              {429, {true, ProviderCheckKind::ok, display + " API autenticada (rate limited", false}},
              {500, {false, ProviderCheckKind::exec_failed, display + " retornou 500: boom", false}},
              {201, {false, ProviderCheckKind::exec_failed, display + " retornou 201: boom", false}}}) {
            fake->force_status(status, "boom");
            expect_check(check_provider_config(config(type, key), false), want);
        }
    }
    EXPECT_EQ(anthropic.requests().at(0).body,
              R"({"model":"claude-haiku-4-5","max_tokens":1,"messages":[{"role":"user","content":"hi"}]})");
    env.set("OPENAI_BASE_URL", closed_base());
    expect_check(check_provider_config(config("openai_api", "k"), false),
                 {false, ProviderCheckKind::exec_failed, "Falha na conexao: ", false});
}

TEST(ProviderCheck, LocalServers) {
    test::OllamaFake ollama;
    auto c = config("ollama");
    c.ollama_url = ollama.base_url();
    auto nowhere = [](std::string_view) { return std::optional<std::string>(); };
    auto installed = [](std::string_view) { return std::optional<std::string>("/usr/bin/ollama"); };
    expect_check(check_provider_config(c, false, nowhere),
                 {true, ProviderCheckKind::ok, "Ollama disponivel em ", false});
    ollama.force_status(404, "no");
    expect_check(check_provider_config(c, false, nowhere),
                 {false, ProviderCheckKind::exec_failed, "Ollama retornou 404", false});
    c.ollama_url = closed_base();
    auto down = check_provider_config(c, false, installed);
    expect_check(down, {false, ProviderCheckKind::not_running, "Ollama esta instalado, mas nao respondeu em ", true});
    EXPECT_EQ(down->hint->command, "ollama serve");
    auto missing = check_provider_config(c, false, nowhere);
    expect_check(missing, {false, ProviderCheckKind::not_installed, "Ollama nao respondeu em ", true});
    EXPECT_TRUE(missing->message.ends_with(" e nao foi encontrado"));
    c.ollama_url = "ftp://x";
    expect_check(check_provider_config(c, false, nowhere),
                 {false, ProviderCheckKind::misconfigured, "Endereço do Ollama", false});

    test::LmStudioFake lm;
    auto l = config("lm_studio");
    l.lm_studio_url = lm.base_url() + "/v1/";
    auto ok = check_provider_config(l, true);
    expect_check(ok, {true, ProviderCheckKind::ok, "LM Studio disponivel em " + *l.lm_studio_url, false});
    EXPECT_EQ(lm.requests().back().path, "/v1/models");
    lm.force_status(404, "");
    expect_check(check_provider_config(l, false),
                 {false, ProviderCheckKind::exec_failed, "LM Studio retornou 404", false});
    l.lm_studio_url = closed_base();
    expect_check(check_provider_config(l, false),
                 {false, ProviderCheckKind::not_running, "LM Studio nao respondeu em " + *l.lm_studio_url, true});
    l.lm_studio_url = "javascript:alert(1)";
    expect_check(check_provider_config(l, false),
                 {false, ProviderCheckKind::misconfigured, "Endereço do LM Studio", false});
}

TEST(ProviderCheck, CommandErrors) {
    EXPECT_EQ(check_provider_config(config("none"), true).error(), "Nenhum provider selecionado");
    EXPECT_EQ(check_provider_config(config("Ollama"), false).error(), "Provider desconhecido: Ollama");
    EXPECT_FALSE(check_provider_config(config("claude_code"), false));
}

}  // namespace
}  // namespace kelo::providers
