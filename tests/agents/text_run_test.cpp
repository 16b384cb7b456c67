#include "agents/text_run.h"

#include <gtest/gtest.h>

#include "agent_env.h"
#include "agents/agent_check.h"
#include "fakes/ollama_fake.h"

namespace kelo::agents {
namespace {

using nlohmann::json;
using providers::ProviderConfig;

ProviderConfig settings(const std::string& type, std::optional<std::string> model = std::nullopt) {
    ProviderConfig c;
    c.type = type;
    c.model = std::move(model);
    return c;
}

TEST(TextRun, ArgumentListsOfEachAgent) {
    const auto& codex = *model::cli_provider_by_id("codex");
    const auto& gemini = *model::cli_provider_by_id("gemini");
    const auto& agy = *model::cli_provider_by_id("antigravity");
    auto c = cli_text_args(codex, std::string("  o3 "), "/t/response.txt", std::nullopt);
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(c.end() - 5, c.end()),
              (std::vector<std::string>{"-o", "/t/response.txt", "--model", "o3", "-"}));
    EXPECT_EQ(cli_text_args(gemini, std::string("  "), "/t/r", std::string("/t/policy.toml")),
              (std::vector<std::string>{"-o", "json", "-e", "none", "--approval-mode", "default", "--policy",
                                        "/t/policy.toml", "-p", ""}));
    EXPECT_EQ(
        cli_text_args(agy, std::nullopt, "/t/r", std::nullopt),
        (std::vector<std::string>{"--input-format", "stream-json", "--output-format", "stream-json", "--print", ""}));
    EXPECT_EQ(join_system_prompt(" \n", "p"), "p");
    EXPECT_EQ(join_system_prompt("s", "p"), "s\n\n---\n\np");
    auto claude = claude_text_args("  ", std::string(" haiku "));
    EXPECT_EQ(claude[13], "  ");
    EXPECT_EQ(claude[9], R"({"mcpServers":{}})");
    EXPECT_NE(claude[6].find(",Read"), std::string::npos);
    EXPECT_EQ(std::vector<std::string>(claude.end() - 2, claude.end()), (std::vector<std::string>{"--model", "haiku"}));
}

TEST(TextRun, ClaudeTextResult) {
    struct Case {
        std::string out;
        Result<std::string> want;
    };
    const std::vector<Case> cases{
        {R"( {"result":" texto ","is_error":false} )", " texto "},
        {R"({"result":5})", ""},
        {R"({"result":"não pode","is_error":true})", fail("O Claude Code recusou o pedido (não pode).")},
        {"?", fail("O Claude Code não devolveu uma resposta legível.")},
    };
    for (auto& c : cases) EXPECT_EQ(parse_claude_text_result(c.out), c.want) << c.out;
}

TEST(TextRun, AgentsAnswerOnStandardInputInTheirOwnFolders) {
    struct Case {
        const char* type;
        const char* mode;
        Result<std::string> want;
    };
    const std::vector<Case> cases{
        {"claude_code", "ok", "resposta do agente"},
        {"codex", "ok", "resposta do agente"},
        {"copilot", "ok", "resposta do agente"},
        {"gemini", "ok", "resposta do agente"},
        {"antigravity", "ok", "resposta do agente"},
        {"codex", "fail", fail("O Codex falhou (saída 1): algo deu errado")},
        {"copilot", "auth", fail("O Copilot falhou (saída 1): not logged in")},
        {"claude_code", "fail", fail("O Claude Code falhou (saída 1): algo deu errado")},
        {"gemini", "auth",
         fail("Entre no Gemini pelo terminal: rode `gemini`, faça login e tente de novo (ou "
              "configure GEMINI_API_KEY).")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.mode);
        test::AgentEnv env;
        env.mode(c.mode);
        EXPECT_EQ(complete_text(settings(c.type), "sistema", "texto do e-mail", nullptr), c.want);
        auto run = env.last_run();
        std::string input = run["stdin"];
        EXPECT_NE(input.find("texto do e-mail"), std::string::npos);
        for (auto& a : run["argv"]) EXPECT_EQ(a.get<std::string>().find("texto do e-mail"), std::string::npos);
        EXPECT_TRUE(env.leftovers().empty());
    }
}

TEST(TextRun, TimeLimitKillsTheAgent) {
    test::AgentEnv env;
    env.mode("hang");
    AgentTextRun run{.info = *model::cli_provider_by_id("codex"), .limit = std::chrono::seconds(1)};
    EXPECT_EQ(run_agent_text(run, nullptr), std::unexpected<std::string>("O Codex não respondeu em 1 s."));
    EXPECT_TRUE(env.leftovers().empty());
}

TEST(TextRun, AnAgentThatWritesMuchBeforeReadingDoesNotBlock) {
    test::AgentEnv env;
    env.mode("slow_stdin");
    AgentTextRun run{.info = *model::cli_provider_by_id("copilot"), .user_text = std::string(1 << 20, 'u')};
    auto r = run_agent_text(run, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.last_run()["stdin"].get<std::string>().size(), 1u << 20);
}

TEST(AgentCheck, VersionProbeAndModelLists) {
    test::AgentEnv env;
    auto check = [&](const std::string& type, std::optional<std::string> path = std::nullopt) {
        auto c = settings(type);
        if (path) c.cli_paths[type] = *path;
        return check_agent(*model::cli_provider_by_id(type), c);
    };
    auto ok = check("codex");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.message, "Codex disponivel (" + test::fake_agents_dir() + "/codex) — codex 1.2.3");
    auto missing = check("gemini", "/nope/gemini");
    EXPECT_EQ(missing.kind, model::ProviderCheckKind::misconfigured);
    EXPECT_EQ(missing.message, "O caminho configurado para Gemini nao existe: /nope/gemini");
    env.env().set("PATH", "/nonexistent");
    auto absent = check("copilot");
    env.env().set("PATH", test::fake_agents_dir() + ":/usr/bin:/bin");
    EXPECT_EQ(absent.kind, model::ProviderCheckKind::not_installed);
    ASSERT_TRUE(absent.hint);
    EXPECT_NE(absent.hint->command.value_or("").find("copilot --version"), std::string::npos);
    env.mode("fail");
    auto broken = check("antigravity", test::fake_agents_dir() + "/agy");
    EXPECT_EQ(broken.kind, model::ProviderCheckKind::exec_failed);
    EXPECT_EQ(broken.message, "Antigravity erro: versão quebrada");

    env.mode("ok");
    auto codex = settings("codex");
    codex.cli_paths["codex"] = test::fake_agents_dir() + "/codex";
    EXPECT_EQ(list_agent_models(*model::cli_provider_by_id("codex"), codex),
              (std::vector<model::ModelPair>{{"gpt-5", "GPT-5"}, {"o4", "o4"}}));
    auto agy = settings("antigravity");
    agy.cli_paths["antigravity"] = test::fake_agents_dir() + "/agy";
    EXPECT_EQ(list_agent_models(*model::cli_provider_by_id("antigravity"), agy),
              (std::vector<model::ModelPair>{{"gemini-3-pro", "Gemini 3 Pro"}, {"flash", ""}}));
    EXPECT_EQ(list_agent_models(*model::cli_provider_by_id("gemini"), settings("gemini")),
              std::vector<model::ModelPair>{});
    EXPECT_EQ(parse_codex_catalogue("{").error().rfind("Catalogo do Codex ilegivel: ", 0), 0u);
}

// An HTTP provider is asked with temperature 0.2, and once more without it
// when its error names the temperature; never a third time.
TEST(TextRun, HttpProviderTemperatureRetry) {
    test::OllamaFake ollama;
    auto c = settings("ollama");
    c.ollama_url = ollama.base_url();
    EXPECT_EQ(complete_text(c, "s", "u", nullptr), "Olá, mundo");
    ASSERT_EQ(ollama.chat_bodies().size(), 1u);
    EXPECT_EQ(ollama.chat_bodies()[0]["options"]["temperature"], 0.2f);

    struct Case {
        std::string body;
        std::size_t calls;
    };
    for (const Case& k :
         {Case{R"j({"error":"option TEMPERATURE not supported"})j", 2}, Case{R"j({"error":"modelo ausente"})j", 1}}) {
        SCOPED_TRACE(k.body);
        test::OllamaFake failing;
        failing.force_status(400, k.body);
        c.ollama_url = failing.base_url();
        auto r = complete_text(c, "s", "u", nullptr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("A IA falhou: ")) << r.error();
        auto bodies = failing.chat_bodies();
        ASSERT_EQ(bodies.size(), k.calls);
        if (k.calls == 2) {
            EXPECT_FALSE(bodies[1].contains("options") && bodies[1]["options"].contains("temperature"));
        }
    }
}

}  // namespace
}  // namespace kelo::agents
