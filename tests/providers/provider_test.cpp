// Messages, tool definitions, plain-text rendering and the configuration reader.
#include <gtest/gtest.h>

#include "providers/agents.h"
#include "providers/config.h"
#include "providers/factory.h"
#include "providers/provider.h"

namespace kelo::providers {
namespace {

using nlohmann::json;

TEST(PlainText, RendersPartsJoinedByLineBreaks) {
    Parts parts{TextPart{"a"}, ToolUse{"id1", "t", json::array({1, 2})}, ToolResultPart{"id1", std::nullopt}};
    EXPECT_EQ(message_plain_text(parts), "a\n[tool_use: t → [1,2]]\n");
    EXPECT_EQ(message_plain_text(Parts{}), "");
    EXPECT_EQ(message_plain_text(std::string()), "");
    // Object keys come out sorted and compact.
    auto input = json::parse(R"({"b":1,"a":"x"})");
    EXPECT_EQ(part_plain_text(ToolUse{"i", "n", input}), R"([tool_use: n → {"a":"x","b":1}])");
    EXPECT_EQ(part_plain_text(ToolResultPart{"i", "out"}), "out");
}

TEST(ToolDefs, ReadsObjectsAndArraysAndRejectsMissingFields) {
    auto defs = read_tool_defs(json::parse(R"([
        {"name":"a","description":"d","input_schema":{"type":"object"},"extra":1},
        ["b","e",{"type":"object"}]])"));
    ASSERT_TRUE(defs) << defs.error();
    ASSERT_EQ(defs->size(), 2u);
    EXPECT_EQ((*defs)[0].name, "a");
    EXPECT_EQ((*defs)[1].input_schema, json::parse(R"({"type":"object"})"));

    auto missing = read_tool_defs(json::parse(R"([{"name":"a","input_schema":{}}])"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `description`");
    EXPECT_FALSE(read_tool_defs(json::parse(R"([["a","b"]])")));
}

TEST(ProviderConfigReader, ObjectAndArrayForms) {
    auto c = read_provider_config(json::parse(
        R"({"type":"ollama","apiKey":null,"model":"","ollamaUrl":"http://h:1","cliPaths":{"codex":"  /bin/codex  ","gemini":"   "},"other":5})"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->type, "ollama");
    EXPECT_FALSE(c->api_key);
    EXPECT_EQ(c->model, "");
    EXPECT_EQ(c->ollama_url, "http://h:1");
    EXPECT_FALSE(c->lm_studio_url);
    EXPECT_FALSE(c->temperature);
    EXPECT_EQ(cli_path_override(*c, "codex"), "/bin/codex");
    EXPECT_EQ(cli_path_override(*c, "gemini"), std::nullopt);
    EXPECT_EQ(cli_path_override(*c, "copilot"), std::nullopt);

    auto a = read_provider_config(json::parse(R"(["anthropic_api","k",null,null,null])"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->api_key, "k");
    EXPECT_TRUE(a->cli_paths.empty());
}

TEST(ProviderConfigReader, Errors) {
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"apiKey":"k"})", "missing field `type`"},
        {R"({"type":"x","cliPaths":null})", "invalid type: null, expected a map"},
        {R"({"type":"x","cliPaths":{"codex":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"type":1})", "invalid type: integer `1`, expected a string"},
        {R"(["a","b","c","d"])", "invalid length 4, expected struct ProviderConfig with 6 elements"},
        {R"("ollama")", "invalid type: string \"ollama\", expected struct ProviderConfig"},
    };
    for (const auto& c : cases) {
        auto r = read_provider_config(json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error(), c.error) << c.json;
    }
}

TEST(Factory, ChoosesProviderOrExplains) {
    struct Case {
        std::string type;
        std::optional<std::string> key;
        std::string expect;  // provider name, or the error text
    } cases[] = {
        {"none", {}, "Nenhum provider configurado. Va em Configuracoes > Provedor de IA."},
        {"ollama", {}, "Ollama"},
        {"lm_studio", {}, "LM Studio"},
        {"openai_api", {}, "API key da OpenAI nao configurada"},
        {"openai_api", "", "API key da OpenAI nao configurada"},
        {"openai_api", "  ", "OpenAI API"},
        {"anthropic_api", "", "API key da Anthropic nao configurada"},
        {"anthropic_api", "k", "Anthropic API"},
        {"Ollama", {}, "Provider desconhecido: Ollama"},
        {"", {}, "Provider desconhecido: "},
        {"codex", {}, "agentes: codex"},  // handed to the agents' factory
    };
    set_agent_factory(
        [](const ProviderConfig& c, const std::optional<McpEndpoint>&) -> Result<std::unique_ptr<LlmProvider>> {
            return fail("agentes: " + c.type);
        });
    for (const auto& c : cases) {
        ProviderConfig config;
        config.type = c.type;
        config.api_key = c.key;
        auto p = create_provider(config, std::nullopt);
        EXPECT_EQ(p ? std::string((*p)->name()) : p.error(), c.expect) << c.type;
    }
    set_agent_factory(nullptr);
}

TEST(Factory, PassesModelUrlAndTemperature) {
    ProviderConfig config;
    config.type = "ollama";
    config.model = "";
    config.temperature = 0.2f;
    auto p = create_provider(config, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_FALSE((*p)->supports_tools());
    EXPECT_TRUE((*p)->supports_streaming());

    config.ollama_url = "file:///etc/passwd";
    auto bad = create_provider(config, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("http://"), std::string::npos);
    config.type = "lm_studio";
    config.lm_studio_url = "ftp://x";
    EXPECT_FALSE(create_provider(config, std::nullopt));
    config.lm_studio_url = "HTTPS://x/v1";
    EXPECT_TRUE(create_provider(config, std::nullopt));
}

}  // namespace
}  // namespace kelo::providers
