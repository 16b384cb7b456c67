// The pure rules over the agents' files and outputs: Antigravity's
// registration, permissions, checks and stream-json; Gemini's home, output
// and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_env.h"
#include "agents/antigravity.h"
#include "agents/gemini_home.h"
#include "platform/private_dir.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;

// Three answers are kept apart: true when the entry starts this very program, false when nothing
// usable is registered, and an error when the file cannot be parsed or the name belongs to another
// server. The path has to match `self` exactly, so an entry for /old/kelo-client gives false
// rather than true.
TEST(Antigravity, BridgeRegistration) {
    const std::string self = "/opt/kelo/kelo-client";
    struct Case {
        std::string text;
        Result<bool> want;
    };
    // This refusal is for an entry under the app's name that runs something else, here `npx
    // other`. An entry that differs only by an old program path is not treated this way.
    const std::string taken =
        "Já existe um servidor MCP \"kelo-api\" seu no Antigravity, que não é o do app. Remova-o (`agy mcp remove "
        "kelo-api`) para usar as ferramentas da Kelo.";
    // Blank text counts as an empty file, while a lone brace is an error. Only a JSON boolean
    // switches the entry off: `"disabled":true` gives false, but the string "yes" is ignored and
    // the entry still counts as registered.
    const std::vector<Case> cases{
        {"  \n", false},
        {"{", fail("mcp_config.json ilegível")},
        {R"j({"mcpServers":{}})j", false},
        {R"j({"mcpServers":{"kelo-api":{"command":"/opt/kelo/kelo-client","args":["--agy-mcp-bridge"]}}})j", true},
        {R"j({"mcpServers":{"kelo-api":{"command":"/old/kelo-client","args":["--agy-mcp-bridge"]}}})j", false},
        {R"j({"mcpServers":{"kelo-api":{"command":"/opt/kelo/kelo-client","args":["--agy-mcp-bridge"],"disabled":true}}})j",
         false},
        {R"j({"mcpServers":{"kelo-api":{"command":"/opt/kelo/kelo-client","args":["--agy-mcp-bridge"],"disabled":"yes"}}})j",
         true},
        {R"j({"mcpServers":{"kelo-api":{"command":"npx","args":["other"]}}})j", fail(taken)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(agy_bridge_registered(c.text, self), c.want);
    }
}

// The result is the whole new file text, or nullopt when the rule is already there and nothing
// needs writing. Broken JSON or a wrong type on the way to the list is an error, so a user's odd
// settings are never replaced by a fresh file.
TEST(Antigravity, PermissionRuleIsAddedOnlyWhenMissing) {
    // The exact layout matters because the comparison is on text: two-space indentation and a
    // newline at the end.
    const std::string rule_only =
        "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp(kelo-api/finance_dre)\"\n    ]\n  }\n}\n";
    struct Case {
        std::string text;
        Result<std::optional<std::string>> want;
    };
    // Empty text and `null` both start from an empty object. In the fourth case the keys z,
    // permissions, a come out as a, permissions, z, since nlohmann's default object sorts its
    // keys; the existing "x" stays ahead of the added rule.
    const std::vector<Case> cases{
        {"", rule_only},
        {"null", rule_only},
        {R"j({"permissions":{"allow":["mcp(kelo-api/finance_dre)"]}})j", std::nullopt},
        {R"j({"z":1,"permissions":{"allow":["x"]},"a":true})j",
         "{\n  \"a\": true,\n  \"permissions\": {\n    \"allow\": [\n      \"x\",\n      "
         "\"mcp(kelo-api/finance_dre)\"\n    ]\n  },\n  \"z\": 1\n}\n"},
        {R"j({"permissions":{"allow":"x"}})j", fail("`permissions.allow` não é uma lista")},
        {"[1]", fail("settings.json não é um objeto JSON")},
        {R"j({"permissions":3})j", fail("`permissions` não é um objeto")},
        {"{", fail("settings.json ilegível")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(antigravity_permissions_allow(c.text), c.want);
    }
}

// The check answers nullopt when the run may go ahead, else the text of the refusal. It reads both
// files from the HOME of the sandbox.
TEST(Antigravity, MailCheckRefusesToolsWithoutAsking) {
    const std::string self = "/opt/kelo/kelo-client";
    // The cases keep a bare pointer into this string, so it must outlive them and stay unchanged.
    const std::string ours =
        R"j({"mcpServers":{"kelo-api":{"command":"/opt/kelo/kelo-client","args":["--agy-mcp-bridge"]}}})j";
    struct Case {
        const char* settings;  // null: no file
        const char* mcp;
        const char* want;  // a part of the refusal; null: may run
    };
    // The app's own allow rule passes alone, but one more entry such as "Bash" refuses the run,
    // and so does "always-proceed" inside an array under `ui`. Blank files differ: blank settings
    // count as unreadable, a blank server file as no servers. A server file with unknown content,
    // `{"other":1}`, is refused although it names no server.
    const std::vector<Case> cases{
        {nullptr, nullptr, nullptr},
        {R"j({"permissions":{"allow":["mcp(kelo-api/finance_dre)"]}})j", ours.c_str(), nullptr},
        {R"j({"permissions":{"allow":["mcp(kelo-api/finance_dre)","Bash"]}})j", nullptr,
         "liberar ferramentas sem pedir"},
        {R"j({"ui":{"mode":["always-proceed"]}})j", nullptr, "liberar ferramentas sem pedir"},
        {"  ", nullptr, "Não consegui ler"},
        {nullptr, "   ", nullptr},
        {nullptr, "{}", nullptr},
        {nullptr, R"j({"mcpServers":{}})j", nullptr},
        {nullptr, R"j({"other":1})j", "servidores MCP configurados"},
        {nullptr, R"j({"mcpServers":{"kelo-api":{"command":"/elsewhere","args":["--agy-mcp-bridge"]}}})j",
         "servidores MCP configurados"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.settings ? c.settings : "-") + " | " + (c.mcp ? c.mcp : "-"));
        // A new sandbox for each case keeps one case's files from being seen by the next; a null
        // leaves that file absent.
        test::AgentEnv env;
        if (c.settings) test::put(env.home() / ".gemini/antigravity-cli/settings.json", c.settings);
        if (c.mcp) test::put(env.home() / ".gemini/config/mcp_config.json", c.mcp);
        auto got = antigravity_check_settings(self);
        if (!c.want)
            EXPECT_EQ(got, std::nullopt);
        else
            EXPECT_NE(got.value_or("").find(c.want), std::string::npos) << got.value_or("<none>");
    }
}

TEST(Antigravity, OutputAndStoredConversation) {
    test::AgentEnv env;
    // The id is 36 characters long, hex digits of both cases and a dash, which is a form the
    // deletion accepts.
    const std::string id = "0123456789abcdef0123456789ABCDEF-123";
    auto store = env.home() / ".gemini/antigravity-cli";
    for (const std::string& rel : std::vector<std::string>{
             "conversations/" + id + ".db", "conversations/" + id + ".db-wal", "brain/" + id + "/x",
             "annotations/" + id + ".pbtxt", "presence/" + id + ".lock", "conversations/keep.db"})
        test::put(store / rel, "x");
    // The answer has to survive a line that is no JSON, a CRLF ending, and a later result line
    // without a body. The spaces around "oi" are trimmed.
    std::string out =
        "noise\n{\"event\":\"result\",\"result\":{\"status\":\"SUCCESS\",\"response\":\"  oi  \","
        "\"conversation_id\":\"" +
        id + "\"}}\r\n{\"event\":\"result\"}\n";
    platform::ChildOutput child{.status = {.code = 1}, .out = out};
    EXPECT_EQ(finish_agy_run(child), "oi");  // exit code not looked at with a result line
    // Reading the output also deletes what is stored under the conversation's id, both single
    // files and the brain folder. The unrelated keep.db shows that the deletion goes by id and
    // does not empty the folders.
    EXPECT_FALSE(fs::exists(store / "conversations" / (id + ".db")));
    EXPECT_FALSE(fs::exists(store / "brain" / id));
    EXPECT_FALSE(fs::exists(store / "presence" / (id + ".lock")));
    EXPECT_TRUE(fs::exists(store / "conversations/keep.db"));

    // Ids of 35 and 37 characters and one that climbs out of the store must delete nothing. The
    // four steps up from `presence` end at the sandbox root, so even that file is planted inside
    // the sandbox.
    for (const std::string& bad :
         std::vector<std::string>{id.substr(1), id + "0", "../../../../etc/passwd-0123456789abcdef01"}) {
        test::put(store / "presence" / (bad + ".lock"), "x");
        delete_agy_conversation(bad);
        EXPECT_TRUE(fs::exists(store / "presence" / (bad + ".lock"))) << bad;
    }

    struct Case {
        std::string out;
        int code;
        std::string err;
        Result<std::string> want;
    };
    // The match on login trouble is sensitive to case: "authentication failed" becomes the login
    // advice, "Authentication failed" is passed on as an ordinary error. Without a result line the
    // exit code decides: 0 quotes the unreadable output, 1 quotes the first non-blank line of
    // standard error, trimmed.
    const std::vector<Case> cases{
        {R"j({"event":"result","result":{"status":"SUCCESS","response":"  "}})j", 0, "",
         fail("Antigravity retornou resposta vazia")},
        {R"j({"event":"result","result":{"status":"ERROR","error":"authentication failed"}})j", 0, "",
         fail("Entre no Antigravity pelo terminal: rode `agy`, faça login e tente de novo.")},
        {R"j({"event":"result","result":{"status":"ERROR","error":"Authentication failed"}})j", 0, "",
         fail("Antigravity erro: Authentication failed")},
        {"sem json", 0, "", fail("Antigravity devolveu saída ilegível: sem json")},
        {"sem json", 1, "\n  primeira linha  \nsegunda", fail("Antigravity erro: primeira linha")},
        {"", 1, "Authentication required",
         fail("Entre no Antigravity pelo terminal: rode `agy`, faça login e tente de novo.")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(finish_agy_run({.status = {.code = c.code}, .out = c.out, .err = c.err}), c.want);
    }
    // The message is one JSON line, so quotes are escaped and the newline marks its end.
    EXPECT_EQ(agy_user_input_line("a\"b"), "{\"event\":\"user\",\"message\":{\"content\":\"a\\\"b\"}}\n");
}

TEST(Gemini, OutputAndFailureTexts) {
    struct Case {
        std::string out;
        Result<std::string> want;
    };
    // An error object wins even when a response stands beside it. For unreadable output the quoted
    // line is the first that is neither blank nor a stack frame, here "linha real".
    const std::vector<Case> outputs{
        {R"j({"response":"  palavra  "})j", "palavra"},
        {R"j({"response":"   "})j", fail("Gemini retornou resposta vazia")},
        {R"j({"response":"x","error":{"message":"cota"}})j", fail("Gemini erro: cota")},
        {"\n   at frame.js:1\nlinha real\n", fail("Gemini devolveu saída ilegível: linha real")},
    };
    for (auto& c : outputs) EXPECT_EQ(parse_gemini_output(c.out), c.want) << c.out;
    const std::string login =
        "Entre no Gemini pelo terminal: rode `gemini`, faça login e tente de novo (ou configure GEMINI_API_KEY).";
    // Exit code 41 is enough for the login advice, whatever the text says. With code 1 the text
    // has to carry the authorization phrase.
    EXPECT_EQ(gemini_auth_error(41, "qualquer"), login);
    EXPECT_EQ(gemini_auth_error(1, "x\nManual authorization is required\n"), login);
    // A JSON body after [ERROR] yields its inner message, even behind another line. When the body
    // is not JSON, the line is quoted whole, with its [ERROR] mark.
    EXPECT_EQ(gemini_auth_error(1, "antes\n[ERROR] {\"error\":{\"message\":\"m\"}}\n"), "Gemini erro: m");
    EXPECT_EQ(gemini_auth_error(1, "[ERROR] not json\n  at x\nfalhou\n"), "Gemini erro: [ERROR] not json");
}

TEST(Gemini, HomeCopiesSignInFilesAndWritesBackOnlyGoodChanges) {
    test::AgentEnv env;
    auto user = env.root() / "gh";
    // The user's Gemini files are taken from this folder instead of HOME, so it must be set before
    // the home is prepared.
    env.env().set("GEMINI_CLI_HOME", user.string());
    test::put(user / ".gemini/google_accounts.json", R"j({"active":"a"})j");
    test::put(user / ".gemini/oauth_creds.json", R"j({"t":"old"})j");
    test::put(user / ".gemini/settings.json", R"j({"security":{"auth":{"selectedType":"gemini-api-key"}}})j");
    auto t = platform::make_private_run_dir("kelo-test-");
    ASSERT_TRUE(t) << t.error();
    auto home = prepare_gemini_text_home(t->path());
    ASSERT_TRUE(home) << home.error();
    // Only the two sign-in files are listed for writing back. The run's settings.json is not among
    // them, though it carries over the user's sign-in type.
    ASSERT_EQ(home->copied.size(), 2u);
    EXPECT_EQ(home->copied[0].user_path, user / ".gemini/oauth_creds.json");
    EXPECT_EQ(home->env.front(),
              (std::pair<std::string, std::string>{"GEMINI_CLI_HOME", (t->path() / "home").string()}));
    auto settings = test::slurp(t->path() / "home/.gemini/settings.json");
    EXPECT_NE(settings.find(R"j("selectedType":"gemini-api-key")j"), std::string::npos);
    EXPECT_EQ(test::slurp(home->policy_path),
              "[[rule]]\ntoolName = \"*\"\ndecision = \"deny\"\npriority = 100\ndenyMessage = \"Sem ferramentas na IA "
              "do e-mail.\"\n");
    struct stat st {};
    ::stat(home->copied[0].copy_path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Gemini refreshed one file and broke the other: only the good one goes back.
    test::put(home->copied[0].copy_path, R"j({"t":"new"})j");
    // The text is cut off in the middle of the object, as if a write had been interrupted.
    test::put(home->copied[1].copy_path, R"j({"active":)j");
    sync_back_gemini_files(*home);
    EXPECT_EQ(test::slurp(user / ".gemini/oauth_creds.json"), R"j({"t":"new"})j");
    EXPECT_EQ(test::slurp(user / ".gemini/google_accounts.json"), R"j({"active":"a"})j");
    ::stat((user / ".gemini/oauth_creds.json").c_str(), &st);
    // The mode is checked again because the user's file was planted with the default mode, and the
    // written-back credentials must be readable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(gemini_auth_type(std::nullopt), "oauth-personal");
}

}  // namespace
}  // namespace kelo::agents
