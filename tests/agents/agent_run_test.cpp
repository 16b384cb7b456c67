// The one run under every road: each road words a failed start and a
// missing program its own way.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_env.h"
#include "agents/claude_chat.h"
#include "agents/cli_chat.h"
#include "agents/text_run.h"

namespace kelo::agents {
namespace {

using namespace providers;

// Sends one user message without streaming and passes an error on unchanged, so the tests compare
// the provider's own words.
Result<std::string> answer_of(const LlmProvider& p) {
    std::vector<LlmMessage> msgs{{"user", std::string("oi")}};
    auto r = p.chat(msgs, std::string("sys"), std::nullopt, nullptr, std::nullopt, nullptr);
    if (!r) return fail(r.error());
    return r->text;
}

using Attempt = std::function<Result<std::string>(const std::string& cli_path)>;

// Builds an attempt that starts a catalogue agent through its chat provider. The lookup is
// dereferenced unchecked, so `id` must be in the catalogue, and the lambda keeps only the pointer,
// so the string must outlive it; the tests pass literals.
Attempt agent_chat(const char* id) {
    return [id](const std::string& path) {
        const auto& info = *model::cli_provider_by_id(id);
        return answer_of(CliAgentProvider(info, path, std::nullopt, test::kMcpEndpoint));
    };
}

// Claude Code has a provider class of its own and needs no catalogue entry here.
Attempt claude_chat_run() {
    return
        [](const std::string& path) { return answer_of(ClaudeCodeProvider(test::kMcpEndpoint, path, std::nullopt)); };
}

// The same agents by the text road: no provider object and no bridge endpoint, only the program
// path and the user's text.
Attempt agent_text(const char* id) {
    return [id](const std::string& path) {
        return run_agent_text({.info = *model::cli_provider_by_id(id), .cli_path = path, .user_text = "oi"}, nullptr);
    };
}

// This road takes the program path from the configuration, so it has to be stored under the same
// key as the type.
Attempt claude_text_run() {
    return [](const std::string& path) {
        ProviderConfig config;
        config.type = "claude_code";
        config.cli_paths["claude_code"] = path;
        return run_claude_text(config, "sys", "oi", nullptr);
    };
}

// The resolver accepts the file, so each road gets as far as starting it and has to report the
// system's reason in its own sentence.
TEST(AgentRun, EachRoadWordsAFailedStartItsOwnWay) {
    struct Case {
        const char* what;
        Attempt attempt;
        const char* start_failed;  // {} the system's reason
    };
    const std::vector<Case> cases{
        {"Codex chat", agent_chat("codex"), "Falha ao executar codex: {}. Verifique se o Codex esta instalado."},
        {"Gemini chat", agent_chat("gemini"), "Falha ao executar gemini: {}. Verifique se o Gemini esta instalado."},
        {"Copilot chat", agent_chat("copilot"),
         "Falha ao executar copilot: {}. Verifique se o Copilot esta instalado."},
        {"Claude Code chat", claude_chat_run(),
         "Falha ao executar claude: {}. Verifique se o Claude Code esta instalado."},
        {"Codex text run", agent_text("codex"), "Não consegui executar o Codex ({})."},
        {"Gemini text run", agent_text("gemini"), "Não consegui executar o Gemini ({})."},
        {"Claude Code text run", claude_text_run(), "Não consegui executar o Claude Code ({})."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::AgentEnv env;
        // An executable file that is no program: the start itself fails.
        auto bad = env.root() / "not-a-program";
        // The literal is split after \x7f because a hex escape takes every hex digit that follows,
        // and the E of ELF is one.
        test::put(bad,
                  "\x7f"
                  "ELF but not really");
        // Without the executable bit the path would be rejected earlier, and the missing-program
        // text would come back instead.
        ASSERT_EQ(::chmod(bad.c_str(), 0755), 0);
        auto r = c.attempt(bad.string());
        ASSERT_FALSE(r);
        // The reason is itself a sentence with the path and the ENOEXEC text; it then fills the {}
        // of the road's wording. That template is only known at run time, hence `fmt::runtime`.
        auto reason =
            fmt::format("Não foi possível iniciar o programa \"{}\": {}", bad.string(), std::strerror(ENOEXEC));
        EXPECT_EQ(r.error(), fmt::format(fmt::runtime(c.start_failed), reason));
        // A run that never started must still remove its private folders.
        EXPECT_TRUE(env.leftovers().empty());
    }
}

// The chat roads write "nao encontrado" and "Settings", the text roads "não encontrado" and
// "Configurações", so the two wordings must not be merged.
TEST(AgentRun, EachRoadWordsAMissingProgramItsOwnWay) {
    struct Case {
        const char* what;
        Attempt attempt;
        const char* want;
    };
    const std::vector<Case> cases{
        {"Codex chat", agent_chat("codex"), "Codex nao encontrado. Configure o caminho em Settings > Provedor de IA."},
        {"Antigravity chat", agent_chat("antigravity"),
         "Antigravity nao encontrado. Configure o caminho em Settings > Provedor de IA."},
        {"Claude Code chat", claude_chat_run(),
         "Claude Code nao encontrado. Configure o caminho em Settings > Provedor de IA."},
        {"Copilot text run", agent_text("copilot"),
         "Copilot não encontrado. Configure o caminho em Configurações › Provedor de IA."},
        {"Claude Code text run", claude_text_run(),
         "Claude Code não encontrado. Configure o caminho em Configurações › Provedor de IA."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::AgentEnv env;
        // The fakes are on PATH, yet a configured path that names nothing must fail rather than
        // fall back to them.
        auto r = c.attempt((env.root() / "nowhere" / "agent").string());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
}

}  // namespace
}  // namespace kelo::agents
