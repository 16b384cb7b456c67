/*
 * Checks single text requests, which have a system text, a user text and no tools, for the
 * command-line agents and for an HTTP provider. Most tests go through complete_text with a
 * ProviderConfig and then read what the fake agent or the fake server recorded; those about time
 * limits and large input call run_agent_text directly. The last part covers the check of an
 * agent's installation and its list of models. The fake's mode and the PATH have to be set before
 * the call they are meant for, since they stay in force until changed.
 */
#include "agents/text_run.h"

#include <gtest/gtest.h>

#include "agent_env.h"
#include "agents/agent_check.h"
#include "fakes/ollama_fake.h"

namespace kelo::agents {
namespace {

using nlohmann::json;
using providers::ProviderConfig;
using test::arg_after;
using test::catalogue_list;
using test::head;
using test::holds;

ProviderConfig settings(const std::string& type, std::optional<std::string> model = std::nullopt) {
    ProviderConfig c;
    c.type = type;
    c.model = std::move(model);
    return c;
}

// A tool-less run of each catalogue agent gets the catalogue's list (the
// answer file in the run's own folder), Gemini's policy, the trimmed model
// when it is not blank, and the prompt flag with nothing after it: the
// prompt goes to standard input. What keeps the agent from acting on its
// own stands in what it gets.
TEST(TextRun, EachAgentGetsItsToolLessListModelAndPromptFlag) {
    using Pins = std::vector<std::vector<std::string>>;
    struct Case {
        const char* id;
        Pins pins;
    };
    const std::vector<Case> cases{
        {"codex",
         {{"--sandbox", "read-only"},
          {"--ignore-user-config"},
          {"--ignore-rules"},
          {"--ephemeral"},
          {"--disable", "shell_tool"},
          {"--disable", "unified_exec"},
          {"--disable", "view_image"},
          {"-c", "project_doc_max_bytes=0"},
          {"-c", "features.apps=false"},
          {"-c", "features.plugins=false"},
          {"-c", "features.hooks=false"},
          {"-c", "web_search=\"disabled\""}}},
        {"copilot",
         {{"--no-custom-instructions"},
          {"--disable-builtin-mcps"},
          {"--no-auto-update"},
          {"--no-ask-user"},
          {"--available-tools", "none"}}},
        {"gemini", {{"-e", "none"}, {"--approval-mode", "default"}}},
        {"antigravity", {{"--input-format", "stream-json"}, {"--output-format", "stream-json"}}},
    };
    for (const auto& c : cases) {
        // The first model must arrive as "o3"; the second is blank, so no "--model" may appear at
        // all.
        for (const char* model : {"  o3 ", "  "}) {
            SCOPED_TRACE(std::string(c.id) + " model \"" + model + "\"");
            test::AgentEnv env;
            EXPECT_EQ(complete_text(settings(c.id, std::string(model)), "sistema", "texto do e-mail", nullptr),
                      "resposta do agente");
            auto run = env.last_run();
            std::vector<std::string> argv = run["argv"];
            const std::string cwd = run["cwd"];
            const auto& info = *model::cli_provider_by_id(c.id);
            // The answer file's path is built from the recorded working folder, so this also
            // checks that the file lies in that folder.
            auto want = catalogue_list(c.id, false, cwd + "/response.txt");
            EXPECT_EQ(head(argv, want.size()), want);
            if (info.id == "gemini") {
                // The policy of the run's own private folder, which the agent could read.
                ASSERT_GT(argv.size(), want.size() + 1);
                EXPECT_EQ(argv[want.size()], "--policy");
                EXPECT_TRUE(argv[want.size() + 1].starts_with(env.runtime().string() + "/")) << argv[want.size() + 1];
                EXPECT_TRUE(run["files"].contains("--policy"));
                // argv[want.size() + 1] is read before insert grows the vector, so it is still the
                // policy's path. The path differs between runs and is therefore copied from the
                // arguments.
                want.insert(want.end(), {"--policy", argv[want.size() + 1]});
            }
            if (std::string_view(model) != "  ") want.insert(want.end(), {"--model", "o3"});
            // An agent with a prompt flag gets it with an empty value; one without gets "-" to
            // read standard input.
            if (info.prompt_flag_no_tools)
                want.insert(want.end(), {std::string(*info.prompt_flag_no_tools), ""});
            else
                want.emplace_back("-");
            EXPECT_EQ(argv, want);
            // The list above was compared with the catalogue itself, so a restriction dropped from
            // the catalogue would go unnoticed there. These pins are written out by hand to catch
            // that.
            for (const auto& pin : c.pins) EXPECT_TRUE(holds(argv, pin)) << pin.back();
            // A tool-less run is given no MCP server.
            EXPECT_FALSE(holds(argv, {"--allowed-mcp-server-names"}));
            // Searched as part of each argument, because a server override would be a longer text
            // that only contains this name.
            for (const auto& a : argv) EXPECT_EQ(a.find("mcp_servers"), std::string::npos) << a;
        }
    }
    // A blank system text drops the separator as well, leaving the prompt alone.
    EXPECT_EQ(join_system_prompt(" \n", "p"), "p");
    EXPECT_EQ(join_system_prompt("s", "p"), "s\n\n---\n\np");
}

// Claude Code's text run has no tools, no MCP server, no session kept and
// no slash commands; the system text goes as it stands, the model trimmed.
TEST(TextRun, ClaudeCodeRunsWithoutToolsOrServers) {
    for (const char* model : {" haiku ", " "}) {
        SCOPED_TRACE(std::string("model \"") + model + "\"");
        test::AgentEnv env;
        // The system text is two spaces, to show below that it is passed on without trimming, even
        // when blank.
        EXPECT_EQ(complete_text(settings("claude_code", std::string(model)), "  ", "texto do e-mail", nullptr),
                  "resposta do agente");
        auto run = env.last_run();
        std::vector<std::string> argv = run["argv"];
        EXPECT_TRUE(holds(argv, {"--tools", ""}));
        EXPECT_TRUE(holds(argv, {"--strict-mcp-config"}));
        // The empty server list goes together with "--strict-mcp-config", which makes Claude Code
        // ignore servers configured elsewhere.
        EXPECT_EQ(arg_after(argv, "--mcp-config"), R"({"mcpServers":{}})");
        for (const char* tool : {"Bash", "Edit", "Write", "WebFetch", "Read"})
            EXPECT_NE(arg_after(argv, "--disallowedTools").find(tool), std::string::npos) << tool;
        EXPECT_TRUE(holds(argv, {"--no-session-persistence"}));
        EXPECT_TRUE(holds(argv, {"--disable-slash-commands"}));
        EXPECT_EQ(arg_after(argv, "--system-prompt"), "  ");
        EXPECT_EQ(arg_after(argv, "--output-format"), "json");
        // arg_after gives "<missing>" for a flag that is not there, so a blank model must leave
        // out the flag and not pass an empty value.
        EXPECT_EQ(arg_after(argv, "--model"), std::string_view(model) == " " ? "<missing>" : "haiku");
        for (const auto& a : argv) {
            EXPECT_EQ(a.find("texto do e-mail"), std::string::npos);
            // Flags that switch off Claude Code's permission prompts have this word in their name.
            EXPECT_EQ(a.find("dangerously"), std::string::npos) << a;
        }
        EXPECT_EQ(run["stdin"], "texto do e-mail");
    }
}

TEST(TextRun, ClaudeTextResult) {
    struct Case {
        std::string out;
        Result<std::string> want;
    };
    // White space around the JSON is accepted, but spaces inside the result are kept. A result
    // that is not a string gives an empty text and no error, while is_error turns the same field
    // into the reason for a failure.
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
    // A failed text run names the exit code, which the chat's texts for the same modes do not.
    // Gemini's missing login gets instructions, whereas Copilot's is reported as an ordinary
    // failure with the agent's own words.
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
        // A search and not a comparison, because agents differ in how the text is wrapped and
        // whether the system text comes with it. The failing cases are checked as well: the input
        // is recorded for them too.
        EXPECT_NE(input.find("texto do e-mail"), std::string::npos);
        for (auto& a : run["argv"]) EXPECT_EQ(a.get<std::string>().find("texto do e-mail"), std::string::npos);
        EXPECT_TRUE(env.leftovers().empty());
    }
}

TEST(TextRun, TimeLimitKillsTheAgent) {
    test::AgentEnv env;
    env.mode("hang");
    // This limits the whole run, unlike the silence limit, and has its own error text. Fields not
    // named here keep their defaults.
    AgentTextRun run{.info = *model::cli_provider_by_id("codex"), .limit = std::chrono::seconds(1)};
    EXPECT_EQ(run_agent_text(run, nullptr), std::unexpected<std::string>("O Codex não respondeu em 1 s."));
    EXPECT_TRUE(env.leftovers().empty());
}

TEST(TextRun, AnAgentThatWritesMuchBeforeReadingDoesNotBlock) {
    test::AgentEnv env;
    env.mode("slow_stdin");
    // One MiB is well above the usual 64 KiB of a Linux pipe. If the input were written in full
    // before any output was read, both sides could wait on full pipes for ever.
    AgentTextRun run{.info = *model::cli_provider_by_id("copilot"), .user_text = std::string(1 << 20, 'u')};
    auto r = run_agent_text(run, nullptr);
    ASSERT_TRUE(r) << r.error();
    // No system text is set, so nothing is put before the user's text and the size must match
    // exactly: 1,048,576 bytes.
    EXPECT_EQ(env.last_run()["stdin"].get<std::string>().size(), 1u << 20);
}

TEST(AgentCheck, VersionProbeAndModelLists) {
    test::AgentEnv env;
    // A path, when given, is stored under the agent's own type; without one the agent has to be
    // found through PATH.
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
    // An unusable PATH makes the agent impossible to find. It is restored straight after the
    // check, because the later steps run the fake agents again.
    env.env().set("PATH", "/nonexistent");
    auto absent = check("copilot");
    env.env().set("PATH", test::fake_agents_dir() + ":/usr/bin:/bin");
    // An agent that cannot be found is "not installed" and comes with a hint, whereas a configured
    // path that does not exist, as with Gemini above, is "misconfigured".
    EXPECT_EQ(absent.kind, model::ProviderCheckKind::not_installed);
    ASSERT_TRUE(absent.hint);
    EXPECT_NE(absent.hint->command.value_or("").find("copilot --version"), std::string::npos);
    env.mode("fail");
    auto broken = check("antigravity", test::fake_agents_dir() + "/agy");
    EXPECT_EQ(broken.kind, model::ProviderCheckKind::exec_failed);
    EXPECT_EQ(broken.message, "Antigravity erro: versão quebrada");

    // The mode is still "fail" from the check above, and the model lists need the agents to
    // answer.
    env.mode("ok");
    auto codex = settings("codex");
    codex.cli_paths["codex"] = test::fake_agents_dir() + "/codex";
    // A model's label may repeat its id, as "o4" does here, or be empty, as "flash" is in
    // Antigravity's list; code that shows these pairs must cope with both.
    EXPECT_EQ(list_agent_models(*model::cli_provider_by_id("codex"), codex),
              (std::vector<model::ModelPair>{{"gpt-5", "GPT-5"}, {"o4", "o4"}}));
    auto agy = settings("antigravity");
    agy.cli_paths["antigravity"] = test::fake_agents_dir() + "/agy";
    EXPECT_EQ(list_agent_models(*model::cli_provider_by_id("antigravity"), agy),
              (std::vector<model::ModelPair>{{"gemini-3-pro", "Gemini 3 Pro"}, {"flash", ""}}));
    // Gemini gives an empty list as a success, not an error.
    EXPECT_EQ(list_agent_models(*model::cli_provider_by_id("gemini"), settings("gemini")),
              std::vector<model::ModelPair>{});
    // rfind with position 0 tests for a prefix, so the JSON parser's own message may vary after
    // it.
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
    // Compared with a float: widened to double, 0.2f is not equal to 0.2, so the request must
    // carry the float's value.
    EXPECT_EQ(ollama.chat_bodies()[0]["options"]["temperature"], 0.2f);

    struct Case {
        std::string body;
        std::size_t calls;
    };
    // The upper-case word shows that the match ignores case. An error about anything else must not
    // cause a second request.
    for (const Case& k :
         {Case{R"j({"error":"option TEMPERATURE not supported"})j", 2}, Case{R"j({"error":"modelo ausente"})j", 1}}) {
        SCOPED_TRACE(k.body);
        test::OllamaFake failing;
        // The forced status applies to the second request as well, so a count of exactly two shows
        // that the retry is not repeated.
        failing.force_status(400, k.body);
        c.ollama_url = failing.base_url();
        auto r = complete_text(c, "s", "u", nullptr);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("A IA falhou: ")) << r.error();
        auto bodies = failing.chat_bodies();
        ASSERT_EQ(bodies.size(), k.calls);
        if (k.calls == 2) {
            // The second body may leave out "options" altogether or keep it without the
            // temperature; both are accepted.
            EXPECT_FALSE(bodies[1].contains("options") && bodies[1]["options"].contains("temperature"));
        }
    }
}

}  // namespace
}  // namespace kelo::agents
