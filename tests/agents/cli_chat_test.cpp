/*
 * Runs chats against fake agents and compares what each agent process was given (argument list,
 * standard input, environment, working folder) with what the chat returned. A test that runs an
 * agent sets up its AgentEnv first, with the mode, the reply or the files in the home, then builds
 * a provider with make, sends one fixed conversation through ask and reads the recorded run
 * afterwards. The order matters because the agent is started inside the chat call. Several tests
 * compare the whole argument list, so a flag added to a provider has to be added to the expected
 * list too.
 */
#include "agents/cli_chat.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent_env.h"
#include "agents/claude_chat.h"
#include "agents/factory.h"

namespace kelo::agents {
namespace {

using namespace providers;
using nlohmann::json;
namespace fs = std::filesystem;

using test::catalogue_list;
using test::head;
using test::holds;
using test::kMcpEndpoint;

// EXPECT_TRUE does not stop the test, so a refused creation is reported with its error text and
// then yields null. Callers dereference the result at once, so pass a type and endpoint that
// creation accepts; refusals are tested through create_agent_provider itself.
std::unique_ptr<LlmProvider> make(const std::string& type, std::optional<McpEndpoint> mcp = kMcpEndpoint,
                                  std::optional<std::string> model = std::nullopt) {
    ProviderConfig c;
    c.type = type;
    c.model = std::move(model);
    auto p = create_agent_provider(c, mcp);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? std::move(*p) : nullptr;
}

// The conversation has an earlier exchange and ends with "e agora?", which lets a test tell an
// agent that gets the whole history from one that gets only the last message. The final null is
// the cancel token: nothing interrupts these chats.
Result<ChatResult> ask(const LlmProvider& p, std::optional<std::string> system = std::nullopt) {
    std::vector<LlmMessage> msgs{
        {"user", std::string("oi")}, {"assistant", std::string("olá")}, {"user", std::string("e agora?")}};
    return p.chat(msgs, system, std::nullopt, nullptr, std::nullopt, nullptr);
}

// Command lines can be read by other processes on the machine, so the token must not be there. The
// search is for the middle of "tok-SECRET-123", which also finds it inside a longer argument such
// as a header or a configuration override.
void expect_no_token_in_argv(const json& run) {
    for (auto& a : run["argv"]) EXPECT_EQ(a.get<std::string>().find("SECRET"), std::string::npos) << a;
}

TEST(CliAgentChat, CodexGetsItsArgumentsTokenInTheEnvironmentAndPromptOnInput) {
    test::AgentEnv env;
    // The agent's answer repeats the session token on purpose: the chat must replace the whole of
    // it, prefix and digits included, before the text reaches the user.
    env.reply("resposta com tok-SECRET-123");
    auto p = make("codex", kMcpEndpoint, "gpt-5");
    auto r = ask(*p, "regras");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "resposta com [credencial omitida]");  // from the answer file, trimmed
    EXPECT_EQ(r->stop_reason, "end_turn");
    auto run = env.last_run();
    expect_no_token_in_argv(run);
    std::vector<std::string> argv = run["argv"];
    // The answer file's path is chosen during the run, so it is read back from the arguments and
    // then used to build the expected list. The assertion below keeps the step past "-o" within
    // the vector.
    auto dash_o = std::find(argv.begin(), argv.end(), "-o");
    ASSERT_TRUE(dash_o != argv.end() && dash_o + 1 != argv.end());
    std::string out = *(dash_o + 1);
    EXPECT_TRUE(fs::path(out).filename() == "response.txt");
    // The catalogue's chat list, then the overrides, the MCP server, the
    // model and "-": the prompt goes to standard input.
    auto list = catalogue_list("codex", true, out);
    EXPECT_EQ(head(argv, list.size()), list);
    std::vector<std::string> want = list;
    // Every override becomes two arguments, "-c" and its value, in the order of kCodexOverrides.
    for (auto& o : kCodexOverrides) want.insert(want.end(), {"-c", o});
    // Two more arguments must exist past the overrides before they are indexed: "-c" at
    // want.size() and its value one further on.
    ASSERT_GT(argv.size(), want.size() + 1);
    EXPECT_EQ(argv[want.size()], "-c");
    // The braced list is built before insert changes the vector, so want.size() still points at
    // the old end here.
    want.insert(want.end(), {"-c", argv[want.size() + 1]});  // the MCP override, checked below
    want.insert(want.end(), {"--model", "gpt-5", "-"});
    EXPECT_EQ(argv, want);
    // "--model", "gpt-5" and "-" take the last three places, so size - 4 is the MCP override. It
    // carries only the name of the variable; the value travels in the environment, as the next
    // check shows.
    EXPECT_NE(argv[want.size() - 4].find("KELO_CODEX_MCP_TOKEN"), std::string::npos);
    EXPECT_EQ(run["env"]["KELO_CODEX_MCP_TOKEN"], "tok-SECRET-123");
    // Read-only, without the user's configuration, rules, shell, plugins,
    // hooks or web search.
    for (const std::vector<std::string>& pin :
         std::vector<std::vector<std::string>>{{"--sandbox", "read-only"},
                                               {"--ignore-user-config"},
                                               {"--ignore-rules"},
                                               {"--ephemeral"},
                                               {"-c", "project_doc_max_bytes=0"},
                                               {"-c", "features.shell_tool=false"},
                                               {"-c", "features.apps=false"},
                                               {"-c", "features.plugins=false"},
                                               {"-c", "features.remote_plugin=false"},
                                               {"-c", "features.hooks=false"},
                                               {"-c", "features.codex_hooks=false"},
                                               {"-c", "features.plugin_hooks=false"},
                                               {"-c", "features.skip_host_skill_discovery=true"},
                                               {"-c", "web_search=\"disabled\""}})
        EXPECT_TRUE(holds(argv, pin)) << pin.back();
    // The system text comes first, then the separator, then the conversation as JSON under its own
    // heading. Only the start is compared, which leaves the JSON's layout free.
    EXPECT_TRUE(run["stdin"].get<std::string>().starts_with("regras\n\n---\n\nHistórico da conversa (JSON):\n"));
    // The answer file sits directly in the folder the agent is started in.
    EXPECT_EQ(run["cwd"], fs::path(out).parent_path().string());
    EXPECT_TRUE(env.leftovers().empty());
}

TEST(CliAgentChat, GeminiRunsInItsIsolatedHome) {
    test::AgentEnv env;
    // These stand for settings the user has in their own shell. They must be in place before the
    // chat, since the test is that the agent's environment no longer has them.
    env.env().set("GEMINI_MODEL", "user-model").set("GEMINI_SYSTEM_MD", "/x");
    test::put(env.home() / ".gemini/oauth_creds.json", R"j({"token":"old"})j");
    auto p = make("gemini");
    auto r = ask(*p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "resposta do agente");
    auto run = env.last_run();
    expect_no_token_in_argv(run);
    std::vector<std::string> argv = run["argv"];
    // The catalogue's chat list, the home's policy, then the prompt flag
    // with an empty argument: the prompt goes to standard input.
    auto list = catalogue_list("gemini", true);
    // The four extra arguments are "--policy", its path, "-p" and the empty prompt. The size is
    // asserted first so that the indexing and the end() - 2 below stay in range.
    ASSERT_EQ(argv.size(), list.size() + 4);
    EXPECT_EQ(head(argv, list.size()), list);
    EXPECT_EQ(argv[list.size()], "--policy");
    EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()), (std::vector<std::string>{"-p", ""}));
    // No extensions, no tool without asking, and only the back end's server.
    for (const std::vector<std::string>& pin : std::vector<std::vector<std::string>>{
             {"-e", "none"}, {"--approval-mode", "default"}, {"--allowed-mcp-server-names", "kelo-api"}})
        EXPECT_TRUE(holds(argv, pin)) << pin.front();
    auto e = run["env"];
    EXPECT_FALSE(e.contains("GEMINI_MODEL"));
    EXPECT_FALSE(e.contains("GEMINI_SYSTEM_MD"));
    EXPECT_EQ(e["KELO_GEMINI_MCP_TOKEN"], "tok-SECRET-123");
    for (auto* k : {"NO_BROWSER", "GEMINI_CLI_TRUST_WORKSPACE", "GEMINI_CLI_NO_RELAUNCH"}) EXPECT_EQ(e[k], "true");
    fs::path home = e["GEMINI_CLI_HOME"].get<std::string>();
    // The working folder is a sibling of the isolated home: a home of /r/h would give /r/work.
    EXPECT_EQ(run["cwd"], (home.parent_path() / "work").string());
    // The policy's text comes from the run's record and not from the disk, because the test also
    // expects nothing to be left over once the chat has returned.
    EXPECT_NE(run["files"]["--policy"]["text"].get<std::string>().find("toolName = \"finance_dre\""),
              std::string::npos);
    std::string settings = run["files"]["system-settings"]["text"];
    // The settings file holds the literal ${...} reference, to be filled from the variable checked
    // above. Writing the value itself would put the token on disk, which the next line rules out.
    EXPECT_NE(settings.find("Bearer ${KELO_GEMINI_MCP_TOKEN}"), std::string::npos);
    EXPECT_EQ(settings.find("SECRET"), std::string::npos);
    EXPECT_TRUE(env.leftovers().empty());
}

TEST(CliAgentChat, CopilotNeedsNoSessionAndGetsOnlyTheLastMessage) {
    test::AgentEnv env;
    // No endpoint is given and creation must still succeed. The model is two spaces, to show that
    // Copilot's chat does not trim it, unlike Antigravity's further down.
    auto p = make("copilot", std::nullopt, "  ");
    auto r = ask(*p, "sys");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "resposta do agente");
    auto run = env.last_run();
    // The comparison is exact: "oi", "olá" and the history heading that Codex gets must all be
    // absent.
    EXPECT_EQ(run["stdin"], "sys\n\n---\n\ne agora?");
    std::vector<std::string> argv = run["argv"];
    // A blank model is passed as it is; the prompt goes to standard input.
    auto want = catalogue_list("copilot", true);
    want.insert(want.end(), {"--model", "  ", "-p", ""});
    EXPECT_EQ(argv, want);
    for (const std::vector<std::string>& pin : std::vector<std::vector<std::string>>{{"--available-tools", "none"},
                                                                                     {"--disable-builtin-mcps"},
                                                                                     {"--no-custom-instructions"},
                                                                                     {"--no-ask-user"}})
        EXPECT_TRUE(holds(argv, pin)) << pin.front();
}

TEST(CliAgentChat, FailureFormsOfEachAgent) {
    struct Case {
        const char* type;
        const char* mode;
        std::string want;
    };
    // The texts are compared whole, since the user reads them. A missing login has its own text
    // telling the user what to run, while other failures carry the agent's own words after its
    // name.
    const std::vector<Case> cases{
        {"codex", "fail", "Codex erro: algo deu errado"},
        {"copilot", "empty", "Copilot retornou resposta vazia"},
        {"gemini", "fail", "Gemini erro: quota exceeded"},
        {"gemini", "auth",
         "Entre no Gemini pelo terminal: rode `gemini`, faça login e tente de novo (ou configure GEMINI_API_KEY)."},
        {"gemini", "garbage", "Gemini devolveu saída ilegível: isto não é json"},
        {"gemini", "empty", "Gemini retornou resposta vazia"},
        {"antigravity", "auth", "Entre no Antigravity pelo terminal: rode `agy`, faça login e tente de novo."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.mode);
        // A new environment for each case keeps one case's mode and files from reaching the next.
        test::AgentEnv env;
        env.mode(c.mode);
        auto p = make(c.type);
        auto r = ask(*p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
        // Cleaning up is part of the failure path too, not just of a successful chat.
        EXPECT_TRUE(env.leftovers().empty());
    }
}

TEST(CliAgentChat, CodexRefusingTheModelSaysWhatToDo) {
    struct Case {
        std::optional<std::string> model;
        std::string want;
    };
    // A model that was named is quoted back, and the advice is to clear the field. With no model
    // that advice would be useless, so the text asks for a choice instead; an empty string counts
    // as no model.
    const std::vector<Case> cases{
        {"gpt-x",
         "O modelo \"gpt-x\" não é aceito pela sua conta do Codex. Em Configurações › Provedor de IA, clique em "
         "\"Testar provider\" para atualizar a lista de modelos ou deixe o campo Modelo vazio para usar o padrão do "
         "Codex."},
        // No model: Codex refused its own default, so the user must choose one.
        {std::nullopt,
         "O Codex não aceitou o modelo padrão da sua conta. Em Configurações › Provedor de IA, clique em \"Testar "
         "provider\" para atualizar a lista de modelos e escolha um modelo no campo Modelo."},
        {"",
         "O Codex não aceitou o modelo padrão da sua conta. Em Configurações › Provedor de IA, clique em \"Testar "
         "provider\" para atualizar a lista de modelos e escolha um modelo no campo Modelo."},
    };
    for (auto& c : cases) {
        // The placeholder keeps the case without a model apart from the one with an empty string
        // in the trace.
        SCOPED_TRACE(c.model.value_or("<none>"));
        test::AgentEnv env;
        env.mode("unsupported_model");
        // The provider is a temporary that lives to the end of this statement; the result is
        // returned by value and so outlives it.
        auto r = ask(*make("codex", kMcpEndpoint, c.model));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
}

// A blank settings file is an empty one to the chat: the rule is written
// into it. What refuses a chat names the chat.
TEST(CliAgentChat, AntigravityChatTakesABlankSettingsFileAndSpeaksOfTheChat) {
    for (const char* blank : {"", "  \n"}) {
        // PrintToString shows the newline as an escape, so the two blank texts can be told apart
        // in a failure.
        SCOPED_TRACE(testing::PrintToString(blank));
        test::AgentEnv env;
        test::put(env.home() / ".gemini/antigravity-cli/settings.json", blank);
        auto r = ask(*make("antigravity"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::slurp(env.home() / ".gemini/antigravity-cli/settings.json"),
                  "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp(kelo-api/finance_dre)\"\n    ]\n  }\n}\n");
    }
    struct Case {
        const char* file;
        const char* text;
        const char* want;
    };
    // The first file is valid but names a server that is not ours, and the second is cut-off JSON.
    // Unlike a blank file, neither may be replaced by a new one.
    const std::vector<Case> cases{
        {".gemini/mcp_config.json", R"j({"mcpServers":{"files":{"command":"x"}}})j",
         "as ferramentas deles ficariam à disposição do chat."},
        {".gemini/antigravity-cli/settings.json", "{", "settings.json ilegível ("},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::AgentEnv env;
        test::put(env.home() / c.file, c.text);
        auto r = ask(*make("antigravity"));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
        // The refusal must speak of the chat, so wording about e-mail has no place in it.
        EXPECT_EQ(r.error().find("e-mail"), std::string::npos) << r.error();
        // A refused chat leaves the user's file byte for byte as it was.
        EXPECT_EQ(test::slurp(env.home() / c.file), c.text);
    }
}

TEST(CliAgentChat, AgentsThatUseTheBackEndNeedASession) {
    for (auto* type : {"codex", "gemini", "antigravity"}) {
        ProviderConfig c;
        c.type = type;
        // The missing session is refused at creation, before any agent is started, which is why
        // this test needs no AgentEnv.
        auto p = create_agent_provider(c, std::nullopt);
        ASSERT_FALSE(p);
        EXPECT_NE(p.error().find("Conecte-se a uma empresa da Kelo antes de usar o"), std::string::npos);
    }
    ProviderConfig unknown;
    unknown.type = "nada";
    // The endpoint is given here, so the unknown type is the only thing left to refuse.
    EXPECT_EQ(create_agent_provider(unknown, kMcpEndpoint).error(), "Provider desconhecido: nada");
    ProviderConfig claude;
    claude.type = "claude_code";
    // Claude Code can be created without a session, unlike the three agents above.
    auto p = create_agent_provider(claude, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)->name(), "Claude Code");
    EXPECT_TRUE((*p)->supports_streaming());
}

TEST(CliAgentChat, AntigravityRegistersTheBridgeOnceAndCleansUp) {
    test::AgentEnv env;
    auto p = make("antigravity", kMcpEndpoint, " gemini-3-pro ");
    auto r = ask(*p, "sys");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "resposta do agente");
    auto settings = test::slurp(env.home() / ".gemini/antigravity-cli/settings.json");
    EXPECT_EQ(settings,
              "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp(kelo-api/finance_dre)\"\n    ]\n  }\n}\n");
    // The first chat starts two processes: the registration of the bridge, then the chat itself.
    // The exact count is asserted before the runs are indexed.
    auto runs = env.runs();
    ASSERT_EQ(runs.size(), 2u);
    std::vector<std::string> add = runs[0]["argv"];
    ASSERT_EQ(add.size(), 8u);
    // The registered command is the running program itself, found through Linux's /proc/self/exe,
    // with a flag that selects the bridge. In this test that is the test binary.
    EXPECT_EQ(add[6], fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(add[7], "--agy-mcp-bridge");
    auto chat = runs[1];
    expect_no_token_in_argv(chat);
    EXPECT_EQ(chat["env"]["KELO_AGY_MCP_TOKEN"], "tok-SECRET-123");
    EXPECT_EQ(chat["env"]["KELO_AGY_MCP_URL"], kMcpEndpoint.url);
    // Its tool-less list (the bridge is its only server), the trimmed model,
    // and the prompt flag with an empty argument.
    auto want = catalogue_list("antigravity", false);
    want.insert(want.end(), {"--model", "gemini-3-pro", "--print", ""});
    EXPECT_EQ(chat["argv"].get<std::vector<std::string>>(), want);
    // This agent reads its input as JSON and not as plain text, so the joined prompt is found in
    // message.content of a "user" event.
    json line = json::parse(chat["stdin"].get<std::string>());
    EXPECT_EQ(line["event"], "user");
    EXPECT_TRUE(line["message"]["content"].get<std::string>().starts_with("sys\n\n---\n\nHistórico"));

    // The next run finds everything in place: no registration, no rewrite.
    auto stamp = fs::last_write_time(env.home() / ".gemini/antigravity-cli/settings.json");
    ASSERT_TRUE(ask(*p));
    // Two runs from the first chat plus one: a repeated registration would make it four. The
    // unchanged time stamp likewise shows that the settings were not written again, even with the
    // same content.
    EXPECT_EQ(env.runs().size(), 3u);
    EXPECT_EQ(fs::last_write_time(env.home() / ".gemini/antigravity-cli/settings.json"), stamp);
    EXPECT_TRUE(env.leftovers().empty());
}

TEST(CliAgentChat, AntigravityRefusesForeignServersAndRules) {
    struct Case {
        const char* file;
        const char* text;
        const char* want;
    };
    // The first case has our server's name with another command, so matching by name alone is not
    // enough. The last has the same "mcp(*)" rule as the one before, but as a string, and is
    // refused for its shape.
    const std::vector<Case> cases{
        {".gemini/config/mcp_config.json", R"j({"mcpServers":{"kelo-api":{"command":"/bin/other","args":[]}}})j",
         "Já existe um servidor MCP \"kelo-api\" seu no Antigravity"},
        {".gemini/mcp_config.json", R"j({"mcpServers":{"files":{"command":"x"}}})j",
         "O Antigravity tem servidores MCP configurados"},
        {".gemini/antigravity-cli/settings.json", R"j({"permissions":{"allow":["mcp(*)"]}})j",
         "O Antigravity está configurado para liberar ferramentas sem pedir"},
        {".gemini/antigravity-cli/settings.json", R"j({"permissions":{"allow":"mcp(*)"}})j",
         "`permissions.allow` não é uma lista"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::AgentEnv env;
        test::put(env.home() / c.file, c.text);
        auto p = make("antigravity");
        auto r = ask(*p);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find(c.want), std::string::npos) << r.error();
        EXPECT_EQ(test::slurp(env.home() / c.file), c.text);  // never overwritten
    }
}

}  // namespace
}  // namespace kelo::agents
