// The provider settings commands: results as the front end reads them.
#include <gtest/gtest.h>

#include "agents/agent_env.h"
#include "commands/provider.h"
#include "fakes/lm_studio_fake.h"
#include "fakes/test_app.h"

namespace kelo::commands {
namespace {

TEST(OpenExternal, OnlyHttpsWithoutControlCharacters) {
    test::TestApp t;
    struct Case {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://", true},
        {"https://ollama.com/download", true},
        {" https://x", false},
        {"http://x", false},
        {"HTTPS://x", false},
        {"mailto:a@b", false},
        {"", false},
        {"https://x\n--flag", false},
        {std::string("https://x\0y", 11), false},
        {"https://x\x7f", false},
        {"https://x\xc2\x85y", false},
    };
    std::vector<std::string> want_opened;
    for (const auto& c : cases) {
        auto r = open_external(c.url, t.app());
        if (c.opened) {
            ASSERT_TRUE(r) << c.url << ": " << r.error();
            EXPECT_TRUE(r->is_null());
            want_opened.push_back(c.url);
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error(), "URL nao permitida: " + c.url);
        }
    }
    EXPECT_EQ(t.opened_urls(), want_opened);
}

TEST(ProviderCommands, ResultsAsJson) {
    test::LmStudioFake lm;
    providers::ProviderConfig config;
    config.type = "lm_studio";
    config.lm_studio_url = lm.base_url() + "/v1";
    auto models = list_provider_models(config);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->dump(), R"([["qwen2.5-7b-instruct","qwen2.5-7b-instruct"],["llama-3.2-1b","llama-3.2-1b"]])");

    auto ok = check_provider(config, std::nullopt);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->dump(), R"({"ok":true,"kind":"ok","message":"LM Studio disponivel em )" + *config.lm_studio_url +
                              R"(","hint":null})");

    config.type = "anthropic_api";
    auto no_key = check_provider(config, false);
    ASSERT_TRUE(no_key);
    EXPECT_EQ(no_key->dump(),
              R"({"ok":false,"kind":"bad_credentials","message":"API key nao configurada. Insira sua key abaixo.",)"
              R"("hint":{"shell":"bash","command":null,"docsUrl":"https://console.anthropic.com/settings/keys",)"
              R"("docsLabel":"settings.provider.open_console","note":"settings.provider.note_paste_key"}})");
    EXPECT_EQ(list_provider_models(config).error(), "API key nao configurada");

    config.type = "none";
    EXPECT_EQ(check_provider(config, true).error(), "Nenhum provider selecionado");
    EXPECT_EQ(list_provider_models(config)->dump(), "[]");
}

// The agents are checked and listed for real; forceRefresh forgets where
// they were found, so a removed agent shows as missing.
TEST(ProviderCommands, AgentsAreCheckedAndListedAndRefreshForgetsThem) {
    test::AgentEnv env;
    providers::ProviderConfig codex;
    codex.type = "codex";
    auto found = check_provider(codex, std::nullopt);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["ok"], true);
    EXPECT_EQ((*found)["message"], "Codex disponivel (" + test::fake_agents_dir() + "/codex) — codex 1.2.3");
    auto models = list_provider_models(codex);
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->dump(), R"j([["gpt-5","GPT-5"],["o4","o4"]])j");

    env.env().set("PATH", "/usr/bin:/bin");                  // the fakes' folder left out
    EXPECT_EQ((*check_provider(codex, false))["ok"], true);  // still the cached path
    auto gone = check_provider(codex, true);
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["kind"], "not_installed");
    EXPECT_EQ(list_provider_models(codex).error(), "Codex nao encontrado");
}

}  // namespace
}  // namespace kelo::commands
