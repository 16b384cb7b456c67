/*
 * Answers one chat turn by running a command-line agent as a child process and waiting for its
 * whole output. chat() chooses between two roads: the Antigravity one registers the MCP bridge and
 * hands the run to run_agent_text(), while the direct one builds the input, the private folder,
 * the arguments and the environment itself. Both give back plain text or an error worded for the
 * user. Nothing is carried from one call to the next, so the context an agent needs has to be in
 * the input built for that turn.
 */
#include "agents/cli_chat.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "agents/agent_process.h"
#include "agents/agent_run.h"
#include "agents/antigravity.h"
#include "agents/claude_chat.h"
#include "agents/gemini_home.h"
#include "agents/text_run.h"
#include "agents/texts.h"
#include "chat/mcp_config.h"
#include "platform/private_dir.h"
#include "text/utf8.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;

std::string not_connected(std::string_view name) {
    return fmt::format("Conecte-se a uma empresa da Kelo antes de usar o {} no chat.", name);
}

// A file that is missing, is not valid UTF-8 or holds only blanks gives no value, which lets the
// caller fall back to the standard output instead of failing the turn.
std::optional<std::string> read_trimmed(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text::is_valid_utf8(data) || is_blank(data)) return std::nullopt;
    return std::string(trim(data));
}

}  // namespace

// Each entry is a whole key=value pair, and answer_directly() puts a "-c" of its own before it.
// The inner quotes of web_search belong to the value and must stay escaped.
const std::vector<std::string> kCodexOverrides{
    "project_doc_max_bytes=0",    "features.shell_tool=false",    "features.apps=false",
    "features.plugins=false",     "features.remote_plugin=false", "features.hooks=false",
    "features.codex_hooks=false", "features.plugin_hooks=false",  "features.skip_host_skill_discovery=true",
    "web_search=\"disabled\""};

// An empty model counts as no model, so a cleared settings field gives the text about the default
// model and not one that quotes "".
std::string codex_model_rejected(const std::optional<std::string>& model) {
    if (!model || model->empty())
        return "O Codex não aceitou o modelo padrão da sua conta. Em Configurações › Provedor de IA, clique em "
               "\"Testar provider\" para atualizar a lista de modelos e escolha um modelo no campo Modelo.";
    return fmt::format(
        "O modelo \"{}\" não é aceito pela sua conta do Codex. Em Configurações › Provedor de IA, clique em \"Testar "
        "provider\" para atualizar a lista de modelos ou deixe o campo Modelo vazio para usar o padrão do Codex.",
        *model);
}

// The tool list, the stream callback and the session id are unnamed because they are ignored, in
// line with supports_tools() and supports_streaming() returning false.
Result<providers::ChatResult> CliAgentProvider::chat(std::span<const providers::LlmMessage> messages,
                                                     const std::optional<std::string>& system,
                                                     std::optional<std::span<const providers::ToolDef>>,
                                                     const providers::StreamCallback*,
                                                     const std::optional<std::string>&, const CancelPtr& cancel) const {
    auto answer = info_.id == "antigravity" ? answer_through_antigravity(messages, system, cancel)
                                            : answer_directly(messages, system, cancel);
    if (!answer) return fail(answer.error());
    providers::ChatResult result;
    result.text = std::move(*answer);
    // The answer arrives complete after the child has ended, so the stop reason is a fixed value
    // and not one reported by the agent.
    result.stop_reason = "end_turn";
    return result;
}

// The steps depend on each other: the prompt comes first, then the folder, then the Gemini home
// inside it, then the arguments that name paths in both. After the run the answer file is
// preferred to the standard output.
Result<std::string> CliAgentProvider::answer_directly(std::span<const providers::LlmMessage> messages,
                                                      const std::optional<std::string>& system,
                                                      const CancelPtr& cancel) const {
    const bool mcp_agent = info_.uses_mcp;
    // Starts as a failure, so an empty message list for an agent without MCP reaches the check
    // below as "No messages".
    Result<std::string> prompt = fail("No messages");
    // An agent without MCP gets the text of the last message alone: of three messages it sees the
    // third. An MCP agent gets a prompt built from the whole list.
    if (!mcp_agent) {
        if (!messages.empty()) prompt = providers::message_plain_text(messages.back().content);
    } else {
        if (!mcp_) return fail(not_connected(info_.name));
        prompt = history_prompt(messages);
    }
    if (!prompt) return fail(prompt.error());
    // With system "S" and prompt "P" the input is "S", a "---" line between blank lines, then "P".
    // An empty system text adds no separator.
    std::string input = system && !system->empty() ? fmt::format("{}\n\n---\n\n{}", *system, *prompt) : *prompt;

    // Every agent gets a private folder of its own for the run: its answer
    // file and, for Gemini, its isolated home.
    auto dir = platform::make_private_run_dir(fmt::format("kelo-{}-", info_.binary));
    if (!dir) return fail(fmt::format("Falha ao preparar sessão do {}: {}", info_.name, dir.error()));
    // This refers into dir, which must therefore live until the answer file is read and the Gemini
    // files are written back.
    const fs::path& t = dir->path();
    fs::path answer_file = t / "response.txt";
    std::optional<GeminiHome> home;
    if (info_.id == "gemini") {
        // The endpoint is present here through the check above, which holds as long as the
        // catalogue entry "gemini" has uses_mcp set.
        auto h = prepare_gemini_chat_home(t, *mcp_);
        if (!h) return fail(fmt::format("Falha ao preparar sessão do {}: {}", info_.name, h.error()));
        home = std::move(*h);
    }

    auto program = find_agent(info_, cli_path_, kChatWording);
    if (!program) return fail(program.error());
    // The answer path is handed to agent_args() for whichever agent runs; if no file appears
    // there, the output is read instead.
    ArgParts parts{.out_path = answer_file.string(), .model = model_};
    if (info_.id == "codex") {
        // One override becomes two arguments, so ten overrides add twenty.
        for (auto& o : kCodexOverrides) parts.extra.insert(parts.extra.end(), {"-c", o});
        if (mcp_) parts.extra.insert(parts.extra.end(), {"-c", chat::codex_mcp_override(*mcp_)});
    }
    if (home) parts.policy = home->policy_path.string();
    platform::SpawnOptions opts{.program = std::move(*program),
                                .args = agent_args(info_, Road::Chat, parts),
                                .cwd = t,
                                .silence_limit = silence_};
    // The token travels in the child's environment, under the variable name that the MCP
    // configuration code defines.
    if (info_.id == "codex" && mcp_) opts.env.emplace_back(chat::kCodexTokenVar, mcp_->token);
    // Must follow the construction of opts, because it replaces the working folder set there, and
    // precede run_agent(), which takes opts by move.
    if (home) run_in_gemini_home(*home, opts);
    auto outcome =
        run_agent({.info = info_, .wording = kChatWording, .spawn = std::move(opts), .input = input}, cancel);
    if (!outcome) return fail(redacted(mcp_, outcome.error()));
    int code = outcome->status.exit_code();
    // With exit code 0 a failed write still spoils the turn, since the agent may have answered a
    // cut-off prompt. With another code the agent's own error is reported further down.
    if (code == 0 && outcome->write_error)
        return fail(redacted(
            mcp_, fmt::format("Falha ao enviar mensagem ao {}: {}", info_.name, reason(*outcome->write_error))));

    // Read and removed before the exit code is looked at, so the file is gone on the failure path
    // too. The error_code overload keeps a missing file from throwing.
    auto file_answer = read_trimmed(answer_file);
    std::error_code ec;
    fs::remove(answer_file, ec);
    // Done for failed runs as well: Gemini may have refreshed its sign-in before it failed, and
    // the copies must be read while the private folder exists.
    if (home) sync_back_gemini_files(*home);
    if (code == 0) {
        // The first source that applies wins: the answer file, then Gemini's JSON, then the
        // trimmed output.
        Result<std::string> answer = std::string();
        if (file_answer)
            answer = *file_answer;
        else if (home)
            answer = parse_gemini_output(decode(outcome->out));
        else
            answer = std::string(trim(decode(outcome->out)));
        if (!answer) return fail(redacted(mcp_, answer.error()));
        // An agent that exits with 0 but prints only a line break ends here, as trimming leaves
        // nothing.
        if (answer->empty()) return fail(fmt::format("{} retornou resposta vazia", info_.name));
        return redacted(mcp_, *answer);
    }
    if (home) return fail(redacted(mcp_, gemini_auth_error(code, decode(outcome->err))));
    std::string err = decode(outcome->err);
    std::string out = decode(outcome->out);
    // Standard error is preferred; when it is blank, the first non-blank line of the output stands
    // in. Redaction comes before the searches below, so both the tests and the messages use the
    // redacted text.
    std::string d = redacted(mcp_, trim(err).empty() ? first_nonblank_line(out) : trim(err));
    if (info_.id == "codex") {
        // These two cases are recognised by Codex's wording alone. If neither phrase occurs, the
        // generic message at the end is used.
        if (d.find("unexpected argument") != std::string::npos)
            return fail(fmt::format("Atualize o Codex CLI para conectar as ferramentas da Kelo com segurança. {}", d));
        if (d.find("model is not supported") != std::string::npos) return fail(codex_model_rejected(model_));
    }
    return fail(fmt::format("{} erro: {}", info_.name, d));
}

// The bridge has to be registered before the run starts, and the endpoint reaches the run through
// two environment variables. The folder, the joining of the system text and the reading of the
// answer are left to run_agent_text().
Result<std::string> CliAgentProvider::answer_through_antigravity(std::span<const providers::LlmMessage> messages,
                                                                 const std::optional<std::string>& system,
                                                                 const CancelPtr& cancel) const {
    if (!mcp_) return fail(not_connected(info_.name));
    auto program = find_agent(info_, cli_path_, kChatWording);
    if (!program) return fail(program.error());
    // The bridge is this same executable, so its path is needed for the check of the existing
    // registration and for the new one.
    auto self = self_executable();
    if (!self) return fail("Não consegui localizar o app para a ponte MCP (caminho do executável desconhecido).");
    // Nothing is written while the agent's files would let other servers or
    // rules run tools unasked with the session: the name taken by another
    // server first, then the mail assistant's check, then the registration.
    if (auto registered = agy_bridge_registered(agy_mcp_config_text(), *self); !registered)
        return fail(registered.error());
    // The sense is the reverse of the calls around it: a value here is the refusal text, and no
    // value means go on.
    if (auto refused = antigravity_check_settings(std::nullopt, AgyCheckFor::Chat)) return fail(*refused);
    if (auto ok = prepare_antigravity_mcp(*program, *self); !ok) return fail(redacted(mcp_, ok.error()));
    auto prompt = history_prompt(messages);
    if (!prompt) return fail(prompt.error());
    // run_agent_text() looks the program up again from cli_path; the one found above serves the
    // registration.
    auto answer = run_agent_text({.info = info_,
                                  .model = model_,
                                  .cli_path = cli_path_,
                                  .system = system.value_or(""),
                                  .user_text = *prompt,
                                  .limit = kAntigravityChatLimit,
                                  .silence = silence_,
                                  .extra_env = {{"KELO_AGY_MCP_URL", mcp_->url}, {"KELO_AGY_MCP_TOKEN", mcp_->token}}},
                                 cancel);
    if (!answer) return fail(redacted(mcp_, answer.error()));
    return redacted(mcp_, *answer);
}

}  // namespace kelo::agents
