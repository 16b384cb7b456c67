/*
 * Turns a catalogue entry into a finished agent run. A caller finds the program with find_agent,
 * builds its arguments with agent_args, puts both in an AgentRun and passes that to run_agent,
 * which starts the child, feeds it the input and collects the output. Failures come back as text
 * filled in from the RunWording the caller chose, so the same process error can read differently
 * on each road.
 */
#include "agents/agent_run.h"

#include <fmt/format.h>

#include "agents/binary_resolver.h"
#include "agents/texts.h"

namespace kelo::agents {

namespace {

using platform::ProcError;

// The form is a run-time string, so its placeholders are not checked at compile time: a name other
// than these four makes fmt throw. Unused arguments are allowed, so a wording takes just the ones
// it needs.
std::string worded(std::string_view form, const model::CliProviderInfo& info, std::string_view reason,
                   std::chrono::seconds limit = {}) {
    return fmt::format(fmt::runtime(form), fmt::arg("name", info.name), fmt::arg("binary", info.binary),
                       fmt::arg("reason", reason), fmt::arg("seconds", limit.count()));
}

}  // namespace

const RunWording kChatWording{
    .not_found = "{name} nao encontrado. Configure o caminho em Settings > Provedor de IA.",
    .start_failed = "Falha ao executar {binary}: {reason}. Verifique se o {name} esta instalado.",
    .wait_failed = "Falha ao executar {binary}: {reason}. Verifique se o {name} esta instalado.",
    .timed_out = "O {name} não respondeu em {seconds} s.",
};

// Copies fields of kChatWording, so it has to be defined after it.
const RunWording kClaudeChatWording{
    .not_found = kChatWording.not_found,
    .start_failed = kChatWording.start_failed,
    .wait_failed = "Erro aguardando {binary}: {reason}",
    .timed_out = kChatWording.timed_out,
};

const RunWording kTextWording{
    .not_found = "{name} não encontrado. Configure o caminho em Configurações › Provedor de IA.",
    .start_failed = "Não consegui executar o {name} ({reason}).",
    .wait_failed = "Erro aguardando o {name} ({reason}).",
    .timed_out = "O {name} não respondeu em {seconds} s.",
};

std::vector<std::string> agent_args(const model::CliProviderInfo& info, Road road, const ArgParts& parts) {
    const bool chat = road == Road::Chat;
    const auto& list = chat ? info.args_with_mcp : info.args_no_tools;
    const auto& flag = chat ? info.prompt_flag_with_mcp : info.prompt_flag_no_tools;
    if (!list) return {};
    std::vector<std::string> args;
    // Only an argument that is the placeholder as a whole is replaced, not one that merely
    // contains it.
    for (auto a : *list) args.emplace_back(a == model::kOutPlaceholder ? std::string_view(parts.out_path) : a);
    args.insert(args.end(), parts.extra.begin(), parts.extra.end());
    if (parts.policy) args.insert(args.end(), {"--policy", *parts.policy});
    if (parts.model) {
        if (chat && !parts.model->empty()) args.insert(args.end(), {"--model", *parts.model});
        if (!chat && !is_blank(*parts.model)) args.insert(args.end(), {"--model", std::string(trim(*parts.model))});
    }
    if (flag)
        args.insert(args.end(), {std::string(*flag), ""});
    else
        args.emplace_back("-");
    return args;
}

Result<std::string> find_agent(const model::CliProviderInfo& info, const std::optional<std::string>& cli_path,
                               const RunWording& wording) {
    auto program = resolve_cli_binary(info.binary, cli_path);
    if (!program) return fail(worded(wording.not_found, info, ""));
    return std::move(*program);
}

std::string run_failure_text(const ProcError& error, const AgentRun& run) {
    if (error.kind == ProcError::Kind::Timeout && run.limit)
        return worded(run.wording.timed_out, run.info, "", *run.limit);
    // Zero stands in when the run has no silence limit; the value is printed only for a Silent
    // error.
    auto silence = run.spawn.silence_limit.value_or(std::chrono::milliseconds::zero());
    if (auto stopped = run_stopped_text(error, run.info.name, silence)) return *stopped;
    return worded(run.wording.wait_failed, run.info, reason(error));
}

Result<platform::ChildOutput> run_agent(AgentRun run, const CancelPtr& cancel) {
    run.spawn.pipe_stdin = true;
    // run.spawn is passed without being moved from, because run_failure_text still reads its
    // silence limit if the run fails.
    auto child = platform::ChildProcess::spawn(run.spawn);
    if (!child) return fail(worded(run.wording.start_failed, run.info, reason(child.error())));
    auto deadline = run.limit ? platform::deadline_in(*run.limit) : platform::kNoDeadline;
    auto outcome = (*child)->communicate(run.input, deadline, cancel, 64u << 20, run.on_out);
    if (!outcome) return fail(run_failure_text(outcome.error(), run));
    return std::move(*outcome);
}

}  // namespace kelo::agents
