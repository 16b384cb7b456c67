/*
 * Gets one plain-text completion from whichever provider the settings name. complete_text() routes
 * by type: Claude Code to run_claude_text(), another catalogue agent to run_agent_text(), and
 * anything else to an HTTP provider through http_text(). Both agent roads start a child in a
 * private folder, send it the text as input and turn its exit code and output into an answer or an
 * error. run_agent_text() can also be called directly with a time limit, a silence limit and extra
 * environment pairs.
 */
#include "agents/text_run.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "agents/agent_process.h"
#include "agents/agent_run.h"
#include "agents/antigravity.h"
#include "agents/claude_chat.h"
#include "agents/gemini_home.h"
#include "agents/texts.h"
#include "platform/private_dir.h"
#include "providers/factory.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::ProcError;

// Caps how much text from a child or a provider is quoted inside an error message.
constexpr std::size_t kDetailChars = 300;

std::string detail(std::string_view s) { return std::string(first_chars(s, kDetailChars)); }

// Blank becomes no value, but other text comes back untrimmed, so callers trim it themselves.
std::optional<std::string> non_blank(const std::optional<std::string>& s) {
    if (!s || is_blank(*s)) return std::nullopt;
    return s;
}

// A file that is missing, blank or not valid UTF-8 gives no value, and run_agent_text() then uses
// the standard output.
std::optional<std::string> read_answer_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text::is_valid_utf8(data)) return std::nullopt;
    return non_blank(data);
}

// Lower-casing first makes "Temperature" match as well.
bool mentions_temperature(std::string_view error) {
    return text::to_lower_ascii(error).find("temperature") != std::string::npos;
}

// Sends a single user message with no tools, no streaming, no session and no MCP endpoint. The
// temperature is whatever the caller left in settings.
Result<std::string> http_text(const providers::ProviderConfig& settings, std::string_view system,
                              std::string_view user_text, const CancelPtr& cancel) {
    auto provider = providers::create_provider(settings, std::nullopt);
    if (!provider) return fail(provider.error());
    std::vector<providers::LlmMessage> messages{{"user", std::string(user_text)}};
    auto answer = (*provider)->chat(messages, std::string(system), std::nullopt, nullptr, std::nullopt, cancel);
    if (!answer) return fail(answer.error());
    return answer->text;
}

}  // namespace

// The strict flag together with an empty server list keeps the user's own MCP servers out of the
// run. The system prompt travels as an argument here, while run_agent_text() puts it in front of
// the input.
std::vector<std::string> claude_text_args(std::string_view system, const std::optional<std::string>& model) {
    std::vector<std::string> args{"-p",
                                  "--output-format",
                                  "json",
                                  "--tools",
                                  "",
                                  "--disallowedTools",
                                  fmt::format("{},Read", kClaudeDisallowedBase),
                                  "--strict-mcp-config",
                                  "--mcp-config",
                                  R"({"mcpServers":{}})",
                                  "--no-session-persistence",
                                  "--disable-slash-commands",
                                  "--system-prompt",
                                  std::string(system)};
    // A blank model leaves the flag out, so Claude Code uses its default; " opus " is passed as
    // "opus".
    if (auto m = non_blank(model)) args.insert(args.end(), {"--model", std::string(trim(*m))});
    return args;
}

Result<std::string> parse_claude_text_result(std::string_view stdout_text) {
    json v = json::parse(trim(stdout_text), nullptr, false);
    if (v.is_discarded()) return fail("O Claude Code não devolveu uma resposta legível.");
    // A missing or non-string result becomes an empty string, which is returned as a success
    // unless is_error is set.
    std::string answer =
        v.is_object() && v.contains("result") && v["result"].is_string() ? v["result"].get<std::string>() : "";
    // Only a real boolean true counts as a refusal, and the result text is then the reason:
    // {"is_error":true,"result":"limit"} gives "O Claude Code recusou o pedido (limit)."
    if (v.is_object() && v.contains("is_error") && v["is_error"].is_boolean() && v["is_error"].get<bool>())
        return fail(fmt::format("O Claude Code recusou o pedido ({}).", detail(answer)));
    return answer;
}

std::vector<std::string> cli_text_args(const model::CliProviderInfo& info, const std::optional<std::string>& model,
                                       const std::string& out_path, const std::optional<std::string>& policy_path) {
    return agent_args(info, Road::Text, {.out_path = out_path, .policy = policy_path, .model = model});
}

// A blank system text gives the prompt alone, without the "---" separator.
std::string join_system_prompt(std::string_view system, std::string_view prompt) {
    if (is_blank(system)) return std::string(prompt);
    return fmt::format("{}\n\n---\n\n{}", system, prompt);
}

// A returned value is the error text; no value means the input was written without an error.
std::optional<std::string> stdin_write_error(const std::optional<ProcError>& write_error, std::string_view name) {
    if (!write_error) return std::nullopt;
    return fmt::format("Não consegui enviar o texto ao {} ({}).", name, reason(*write_error));
}

// The program is looked up before the folder is made, so a missing agent fails without creating
// anything. The folder must last until the answer has been read, which dir ensures by living to
// the end of the function.
Result<std::string> run_agent_text(const AgentTextRun& run, const CancelPtr& cancel) {
    const auto& info = run.info;
    auto program = find_agent(info, run.cli_path, kTextWording);
    if (!program) return fail(program.error());
    auto dir = platform::make_private_run_dir(fmt::format("kelo-text-{}-", info.binary));
    if (!dir) return fail(fmt::format("Não consegui preparar a pasta do {} ({}).", info.name, dir.error()));
    const fs::path& t = dir->path();
    fs::path response = t / "response.txt";
    const bool gemini = info.id == "gemini";
    std::optional<GeminiHome> home;
    if (gemini) {
        auto h = prepare_gemini_text_home(t);
        if (!h) return fail(fmt::format("Não consegui preparar a sessão do {} ({}).", info.name, h.error()));
        home = std::move(*h);
    }
    // The caller's extra environment goes in first and run_in_gemini_home() appends to it. For
    // Gemini that call also replaces the working folder set here.
    platform::SpawnOptions opts{.program = std::move(*program),
                                .args = cli_text_args(info, run.model, response.string(),
                                                      home ? std::optional(home->policy_path.string()) : std::nullopt),
                                .env = run.extra_env,
                                .cwd = t,
                                .silence_limit = run.silence};
    if (home) run_in_gemini_home(*home, opts);
    std::string input = join_system_prompt(run.system, run.user_text);
    // The conversion takes the system text and the prompt together, so the two must be joined
    // before it.
    if (info.id == "antigravity") input = agy_user_input_line(input);
    auto outcome = run_agent({.info = info,
                              .wording = kTextWording,
                              .spawn = std::move(opts),
                              .input = std::move(input),
                              .limit = run.limit},
                             cancel);
    if (!outcome) return fail(outcome.error());
    // Comes before any look at the exit code, so a sign-in refreshed by a failed run is kept too.
    if (home) sync_back_gemini_files(*home);
    // Antigravity's outcome is judged wholly by finish_agy_run(); the exit code and write checks
    // below do not apply to it.
    if (info.id == "antigravity") return finish_agy_run(*outcome);
    int code = outcome->status.exit_code();
    if (code != 0) {
        if (gemini) return fail(gemini_auth_error(code, decode(outcome->err)));
        std::string err = decode(outcome->err);
        std::string out = decode(outcome->out);
        // The view points into err or out, which is why both are named variables that outlive it.
        // The output is shown only when standard error is blank.
        std::string_view shown = trim(err).empty() ? trim(out) : trim(err);
        return fail(fmt::format("O {} falhou (saída {}): {}", info.name, code, detail(shown)));
    }
    // Checked after the exit code, so an agent that quit early is reported with its own message
    // and not with the broken write it caused.
    if (auto e = stdin_write_error(outcome->write_error, info.name)) return fail(*e);
    if (gemini) return parse_gemini_output(decode(outcome->out));
    if (auto file = read_answer_file(response)) return std::string(trim(*file));
    // Blank output comes back as an empty string and not as a failure, so the caller has to handle
    // an empty answer.
    return std::string(trim(decode(outcome->out)));
}

// Follows the same course as run_agent_text(), but the answer is always read from the JSON on
// standard output and no answer file is involved.
Result<std::string> run_claude_text(const providers::ProviderConfig& settings, std::string_view system,
                                    std::string_view user_text, const CancelPtr& cancel) {
    const auto& info = claude_code_info();
    auto program = find_agent(info, providers::cli_path_override(settings, info.id), kTextWording);
    if (!program) return fail(program.error());
    // A folder of its own for each run, removed when the run ends: nothing
    // one run leaves there is seen by the next.
    auto workdir = platform::make_private_run_dir("kelo-text-claude-");
    if (!workdir) return fail(fmt::format("Não consegui executar o Claude Code ({}).", workdir.error()));
    auto outcome = run_agent({.info = info,
                              .wording = kTextWording,
                              .spawn = {.program = std::move(*program),
                                        .args = claude_text_args(system, settings.model),
                                        .cwd = workdir->path(),
                                        .silence_limit = kAgentSilenceLimit},
                              .input = std::string(user_text),
                              .limit = kTextRunLimit},
                             cancel);
    if (!outcome) return fail(outcome.error());
    // The write error is checked before the exit code here, so it wins when both went wrong.
    if (auto e = stdin_write_error(outcome->write_error, info.name)) return fail(*e);
    std::string out = decode(outcome->out);
    int code = outcome->status.exit_code();
    // A non-zero exit with some output still goes to the parser, because the JSON may hold the
    // refusal and its reason. Standard error is quoted only when there is no output to parse.
    if (code != 0 && is_blank(out))
        return fail(fmt::format("O Claude Code falhou (saída {}): {}", code, detail(trim(decode(outcome->err)))));
    return parse_claude_text_result(out);
}

// Takes settings by value because the HTTP road changes the temperature between its two attempts.
Result<std::string> complete_text(providers::ProviderConfig settings, std::string_view system,
                                  std::string_view user_text, const CancelPtr& cancel) {
    if (settings.type == claude_code_info().id) return run_claude_text(settings, system, user_text, cancel);
    // The time and silence limits are not given here, so the defaults of AgentTextRun apply.
    if (const auto* info = model::cli_provider_by_id(settings.type))
        return run_agent_text({.info = *info,
                               .model = settings.model,
                               .cli_path = providers::cli_path_override(settings, info->id),
                               .system = std::string(system),
                               .user_text = std::string(user_text)},
                              cancel);
    settings.temperature = 0.2f;
    auto first = http_text(settings, system, user_text, cancel);
    if (first) return first;
    // Only an error that mentions the temperature earns a second attempt. One like "unsupported
    // parameter: temperature" goes on to the retry, while "invalid key" fails at once.
    if (!mentions_temperature(first.error())) return fail(fmt::format("A IA falhou: {}", detail(first.error())));
    // Clears the field instead of choosing another number, so the second request carries no
    // temperature setting.
    settings.temperature.reset();
    auto second = http_text(settings, system, user_text, cancel);
    if (second) return second;
    // Reports the error of the second attempt, since the first was about the temperature that has
    // been dropped.
    return fail(fmt::format("A IA falhou: {}", detail(second.error())));
}

}  // namespace kelo::agents
