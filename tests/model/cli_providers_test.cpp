// The built-in catalogue of command-line agents.
#include "model/cli_providers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace kelo::model;

std::vector<std::string> list(std::span<const std::string_view> args) { return {args.begin(), args.end()}; }

TEST(CliProviders, OrderAndLookup) {
    std::vector<std::string> ids;
    for (const auto& p : CLI_PROVIDERS) ids.emplace_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"claude_code", "codex", "copilot", "gemini", "antigravity"}));
    for (const auto& p : CLI_PROVIDERS) EXPECT_EQ(cli_provider_by_id(p.id), &p);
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
    const Case cases[] = {
        {"claude_code", "Claude Code", "claude", "settings.provider.note_after_install", true},
        {"codex", "Codex", "codex", "settings.provider.note_needs_node", true},
        {"copilot", "Copilot", "copilot", "settings.provider.note_copilot", false},
        {"gemini", "Gemini", "gemini", "settings.provider.note_needs_node", true},
        {"antigravity", "Antigravity", "agy", "settings.provider.note_antigravity", true},
    };
    for (const auto& c : cases) {
        const auto* p = cli_provider_by_id(c.id);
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
        EXPECT_TRUE(p->bindir_unix.starts_with("$HOME/")) << c.id;
    }
    EXPECT_EQ(kInstallShell, "bash");
    EXPECT_EQ(cli_provider_by_id("codex")->install_unix, "npm install -g @openai/codex");
    EXPECT_EQ(cli_provider_by_id("antigravity")->bindir_windows, "$env:LOCALAPPDATA\\agy\\bin");
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_unix.starts_with("curl -fsSL https://"));
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_unix.ends_with(" | bash"));
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_windows.starts_with("irm https://"));
    EXPECT_TRUE(cli_provider_by_id("claude_code")->install_windows.ends_with(" | iex"));
}

TEST(CliProviders, Models) {
    const auto* codex = cli_provider_by_id("codex");
    ASSERT_EQ(codex->models.size(), 7u);
    EXPECT_EQ(codex->models.front().id, "gpt-6.1-sol");
    EXPECT_EQ(codex->models.back().label, "GPT-5.6-Luna");
    EXPECT_EQ(cli_provider_by_id("claude_code")->models[0].label, "Fable 5");
    EXPECT_EQ(cli_provider_by_id("copilot")->models.size(), 1u);
    EXPECT_EQ(cli_provider_by_id("gemini")->models[2].id, "gemini-2.5-flash");
    EXPECT_EQ(cli_provider_by_id("antigravity")->models[3].label, "Claude Opus 5.5 (Medium)");
}

TEST(CliProviders, RunArguments) {
    const auto* claude = cli_provider_by_id("claude_code");
    EXPECT_FALSE(claude->args_no_tools || claude->args_with_mcp || claude->prompt_flag_no_tools ||
                 claude->prompt_flag_with_mcp);

    const auto* codex = cli_provider_by_id("codex");
    ASSERT_TRUE(codex->args_no_tools && codex->args_with_mcp);
    EXPECT_FALSE(codex->prompt_flag_no_tools || codex->prompt_flag_with_mcp);
    auto chat = list(*codex->args_with_mcp);
    auto plain = list(*codex->args_no_tools);
    EXPECT_EQ(chat, (std::vector<std::string>{"exec", "--ignore-user-config", "--ignore-rules", "--ephemeral",
                                              "--skip-git-repo-check", "--sandbox", "read-only", "--color", "never",
                                              "-o", "{out}"}));
    ASSERT_EQ(plain.size(), 27u);
    // The tool-less list is the chat list with the switches after "never".
    std::vector<std::string> expected(chat.begin(), chat.begin() + 9);
    for (const char* a : {"--disable", "shell_tool", "--disable", "unified_exec", "--disable", "view_image", "-c",
                          "project_doc_max_bytes=0", "-c", "features.apps=false", "-c", "features.plugins=false", "-c",
                          "features.hooks=false", "-c", "web_search=\"disabled\"", "-o", "{out}"}) {
        expected.emplace_back(a);
    }
    EXPECT_EQ(plain, expected);

    const auto* copilot = cli_provider_by_id("copilot");
    EXPECT_EQ(list(*copilot->args_no_tools), list(*copilot->args_with_mcp));
    EXPECT_EQ(list(*copilot->args_with_mcp),
              (std::vector<std::string>{"-s", "--no-color", "--no-custom-instructions", "--disable-builtin-mcps",
                                        "--no-auto-update", "--no-ask-user", "--available-tools", "none"}));
    EXPECT_EQ(copilot->prompt_flag_no_tools, "-p");
    EXPECT_EQ(copilot->prompt_flag_with_mcp, "-p");

    const auto* gemini = cli_provider_by_id("gemini");
    auto gemini_plain = list(*gemini->args_no_tools);
    EXPECT_EQ(gemini_plain, (std::vector<std::string>{"-o", "json", "-e", "none", "--approval-mode", "default"}));
    gemini_plain.insert(gemini_plain.end(), {"--allowed-mcp-server-names", "kelo-api"});
    EXPECT_EQ(list(*gemini->args_with_mcp), gemini_plain);
    EXPECT_EQ(gemini->prompt_flag_with_mcp, "-p");

    const auto* agy = cli_provider_by_id("antigravity");
    EXPECT_EQ(list(*agy->args_no_tools), list(*agy->args_with_mcp));
    EXPECT_EQ(list(*agy->args_with_mcp),
              (std::vector<std::string>{"--input-format", "stream-json", "--output-format", "stream-json"}));
    EXPECT_EQ(agy->prompt_flag_no_tools, "--print");

    // "{out}" stands last in both codex lists and nowhere else.
    for (const auto& p : CLI_PROVIDERS) {
        for (auto args : {p.args_no_tools, p.args_with_mcp}) {
            if (!args) continue;
            auto n = std::count(args->begin(), args->end(), kOutPlaceholder);
            EXPECT_EQ(n, p.id == "codex" ? 1 : 0) << p.id;
            if (n) {
                EXPECT_EQ(args->back(), kOutPlaceholder);
            }
        }
    }
}

}  // namespace
