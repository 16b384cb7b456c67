// The built-in catalogue of command-line agents.
#include "model/cli_providers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace kelo::model;

// These tests pin a fixed table of agents: each test walks CLI_PROVIDERS or fetches an entry by
// id, then compares its texts, models and argument lists with literals. Ids are the key for
// lookups and for the exceptions made for single agents, so renaming one touches several tests.
// The argument lists are absent for one agent, so they are tested before they are read. This
// helper copies a span of views into owned strings, which lets the tests compare whole lists with
// == and search them for runs of arguments.
std::vector<std::string> list(std::span<const std::string_view> args) { return {args.begin(), args.end()}; }

// The order of the table is part of the contract: moving an entry fails here even when every
// lookup still works.
TEST(CliProviders, OrderAndLookup) {
    std::vector<std::string> ids;
    for (const auto& p : CLI_PROVIDERS) ids.emplace_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"claude_code", "codex", "copilot", "gemini", "antigravity"}));
    // Addresses are compared, so the lookup must return the table's own element and not a copy.
    // Two entries with the same id would fail too, because one pointer cannot equal both
    // addresses.
    for (const auto& p : CLI_PROVIDERS) EXPECT_EQ(cli_provider_by_id(p.id), &p);
    // Lookup is an exact match: case counts, spaces are not trimmed and a prefix is not enough.
    // "claude" is the binary of claude_code, not its id, so it misses as well.
    for (const char* miss :
         {"Codex", " codex", "codex ", "", "claude", "anthropic_api", "openai_api", "ollama", "lm_studio"}) {
        EXPECT_EQ(cli_provider_by_id(miss), nullptr) << miss;
    }
}

TEST(CliProviders, Identity) {
    struct Case {
        const char* id;
        const char* name;
        const char* binary;
        const char* note_key;
        bool uses_mcp;
    };
    // The id and the binary are separate values: claude_code runs "claude" and antigravity runs
    // "agy", while the other three use the same word for both.
    const Case cases[] = {
        {"claude_code", "Claude Code", "claude", "settings.provider.note_after_install", true},
        {"codex", "Codex", "codex", "settings.provider.note_needs_node", true},
        {"copilot", "Copilot", "copilot", "settings.provider.note_copilot", false},
        {"gemini", "Gemini", "gemini", "settings.provider.note_needs_node", true},
        {"antigravity", "Antigravity", "agy", "settings.provider.note_antigravity", true},
    };
    for (const auto& c : cases) {
        const auto* p = cli_provider_by_id(c.id);
        // A fatal check, because the lines below read through p; a null pointer ends the test
        // here.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, c.name);
        EXPECT_EQ(p->binary, c.binary);
        EXPECT_EQ(p->note_key, c.note_key);
        EXPECT_EQ(p->uses_mcp, c.uses_mcp);
        EXPECT_TRUE(p->docs_url.starts_with("https://")) << c.id;
        EXPECT_TRUE(p->description.starts_with("CLI local — requer ")) << c.id;
        EXPECT_FALSE(p->models.empty());
        // The hints shown on this system are the Unix ones.
        EXPECT_EQ(p->install_command(), p->install_unix);
        EXPECT_EQ(p->install_folder(), p->bindir_unix);
        // The folder is kept as text with the variable unexpanded, so it must begin with the
        // literal characters $HOME/.
        EXPECT_TRUE(p->bindir_unix.starts_with("$HOME/")) << c.id;
    }
    EXPECT_EQ(kInstallShell, "bash");
    EXPECT_EQ(cli_provider_by_id("codex")->install_unix, "npm install -g @openai/codex");
    // Each doubled backslash is one in the value, which reads $env:LOCALAPPDATA\agy\bin.
    EXPECT_EQ(cli_provider_by_id("antigravity")->bindir_windows, "$env:LOCALAPPDATA\\agy\\bin");
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_unix.starts_with("curl -fsSL https://"));
    // The script is piped into the same shell that kInstallShell names, so the two have to change
    // together.
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_unix.ends_with(" | bash"));
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_windows.starts_with("irm https://"));
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_windows.ends_with(" | iex"));
}

TEST(CliProviders, Models) {
    const auto* codex = cli_provider_by_id("codex");
    // Fatal, since front() and back() on an empty list are undefined.
    ASSERT_EQ(codex->models.size(), 7u);
    EXPECT_EQ(codex->models.front().id, "gpt-6.1-sol");
    EXPECT_EQ(codex->models.back().label, "GPT-5.6-Luna");
    EXPECT_EQ(cli_provider_by_id("claude_code")->models[0].label, "Fable 5");
    EXPECT_EQ(cli_provider_by_id("copilot")->models.size(), 1u);
    EXPECT_EQ(cli_provider_by_id("gemini")->models[2].id, "gemini-2.5-flash");
    EXPECT_EQ(cli_provider_by_id("antigravity")->models[3].label, "Claude Opus 5.5 (Medium)");
}

// What keeps each agent from acting on its own: every pin is a run of
// consecutive arguments that its list holds. The chat lists may grant the
// back end's MCP server, never the agent's own tools.
TEST(CliProviders, ArgumentListsHoldTheirSecurityPins) {
    using Pins = std::vector<std::vector<std::string>>;
    // Each inner list is one pin and must appear unbroken and in order. "--sandbox" followed by
    // anything but "read-only" does not satisfy the last one.
    const Pins codex_both{{"--ignore-user-config"}, {"--ignore-rules"}, {"--ephemeral"}, {"--sandbox", "read-only"}};
    Pins codex_no_tools = codex_both;
    // The run without tools has to hold the four shared pins plus these eight, twelve in all; the
    // chat run is held to the shared four.
    codex_no_tools.insert(codex_no_tools.end(), {{"--disable", "shell_tool"},
                                                 {"--disable", "unified_exec"},
                                                 {"--disable", "view_image"},
                                                 {"-c", "project_doc_max_bytes=0"},
                                                 {"-c", "features.apps=false"},
                                                 {"-c", "features.plugins=false"},
                                                 {"-c", "features.hooks=false"},
                                                 {"-c", "web_search=\"disabled\""}});
    const Pins copilot{{"--no-custom-instructions"},
                       {"--disable-builtin-mcps"},
                       {"--no-auto-update"},
                       {"--no-ask-user"},
                       {"--available-tools", "none"}};
    const Pins gemini_no_tools{{"-e", "none"}, {"--approval-mode", "default"}};
    // Chat keeps both pins of the run without tools and adds one named server, so giving chat its
    // server cannot drop the others unnoticed.
    Pins gemini_chat = gemini_no_tools;
    gemini_chat.push_back({"--allowed-mcp-server-names", "kelo-api"});
    struct Case {
        const char* id;
        bool chat;
        Pins pins;
    };
    // claude_code has no row because it has no lists to search. antigravity has none either; its
    // lists are covered by the sweep further down and by the stream check in the next test.
    const Case cases[] = {
        {"codex", false, codex_no_tools}, {"codex", true, codex_both},        {"copilot", false, copilot},
        {"copilot", true, copilot},       {"gemini", false, gemini_no_tools}, {"gemini", true, gemini_chat},
    };
    for (const auto& c : cases) {
        const auto* p = cli_provider_by_id(c.id);
        ASSERT_NE(p, nullptr);
        const auto& args = c.chat ? p->args_with_mcp : p->args_no_tools;
        // Stops before the list is read through an empty value.
        ASSERT_TRUE(args) << c.id;
        auto got = list(*args);
        for (const auto& pin : c.pins) {
            // search returns the start of the first full match, or got.end() when there is none.
            // With "--approval-mode", "x", "default" in the list, the pin "--approval-mode",
            // "default" is not found, because its two words are not neighbours.
            auto at = std::search(got.begin(), got.end(), pin.begin(), pin.end());
            EXPECT_NE(at, got.end()) << c.id << (c.chat ? " chat: " : " no tools: ") << pin.front();
        }
    }
    // Nothing in any list widens what an agent may do.
    for (const auto& p : CLI_PROVIDERS)
        for (auto args : {p.args_no_tools, p.args_with_mcp}) {
            // Skips the absent lists of claude_code.
            if (!args) continue;
            for (auto a : *args) {
                // These three are looked for inside each argument, so a word embedded in a
                // setting, as in "mode=workspace-write", is caught too.
                EXPECT_EQ(a.find("dangerously"), std::string_view::npos) << p.id << ": " << a;
                EXPECT_EQ(a.find("full-access"), std::string_view::npos) << p.id << ": " << a;
                EXPECT_EQ(a.find("workspace-write"), std::string_view::npos) << p.id << ": " << a;
                // These are compared whole, because a short flag such as "-y" may also occur
                // inside a longer, unrelated argument.
                for (std::string_view wide : {"--yolo", "-y", "--full-auto", "--allow-all-tools", "--add-dir"})
                    EXPECT_NE(a, wide) << p.id;
            }
        }
    // A tool-less Gemini is allowed no MCP server at all.
    auto gemini = list(*cli_provider_by_id("gemini")->args_no_tools);
    EXPECT_EQ(std::find(gemini.begin(), gemini.end(), "--allowed-mcp-server-names"), gemini.end());
}

// Claude Code's runs build their own lists; the answer file goes only where
// the agent writes it with "-o"; the prompt never stands in a list.
TEST(CliProviders, ListsAndPromptFlags) {
    const auto* claude = cli_provider_by_id("claude_code");
    // One expression covers four members: a value in any of them makes it true and fails the
    // check.
    EXPECT_FALSE(claude->args_no_tools || claude->args_with_mcp || claude->prompt_flag_no_tools ||
                 claude->prompt_flag_with_mcp);
    for (const auto& p : CLI_PROVIDERS) {
        if (p.id == "claude_code") continue;
        EXPECT_TRUE(p.args_no_tools && p.args_with_mcp) << p.id;
        // Both roads must hand over the prompt in the same way; two absent flags also count as
        // equal.
        EXPECT_EQ(p.prompt_flag_no_tools, p.prompt_flag_with_mcp) << p.id;
        for (auto args : {p.args_no_tools, p.args_with_mcp}) {
            // The check above does not end the test when a list is missing, so this guard keeps
            // the loop from reading it.
            if (!args) continue;
            // Exactly one placeholder for codex and none for the others; a second one would fail
            // just as a missing one does.
            auto n = std::count(args->begin(), args->end(), kOutPlaceholder);
            EXPECT_EQ(n, p.id == "codex" ? 1 : 0) << p.id;
            if (n) {
                // The placeholder must close the list with its flag right before it, so the tail
                // reads "-o", kOutPlaceholder.
                EXPECT_EQ(args->back(), kOutPlaceholder);
                EXPECT_EQ(*(args->end() - 2), "-o");
            }
        }
    }
    // Antigravity speaks its stream of JSON lines on both roads.
    auto agy = list(*cli_provider_by_id("antigravity")->args_with_mcp);
    // With both lists equal, searching one of them for the pins below covers the other.
    EXPECT_EQ(agy, list(*cli_provider_by_id("antigravity")->args_no_tools));
    for (const std::vector<std::string>& pin : {std::vector<std::string>{"--input-format", "stream-json"},
                                                std::vector<std::string>{"--output-format", "stream-json"}})
        EXPECT_NE(std::search(agy.begin(), agy.end(), pin.begin(), pin.end()), agy.end()) << pin.front();
}

// Only Claude Code reads attached files itself.
TEST(CliProviders, AttachmentForms) {
    // A new table entry is expected to be Plain unless this condition is changed with it.
    for (const auto& p : CLI_PROVIDERS)
        EXPECT_EQ(p.attachments, p.id == "claude_code" ? AttachmentForm::Files : AttachmentForm::Plain) << p.id;
}

}  // namespace
