/*
 * Answers two questions about a configured provider: does it work, and which models does it offer.
 * Both entry points look the config's type up among the command-line agents and hand any other
 * type to the HTTP providers' functions. For an agent, the executable is located first and then
 * run once through run_probe; the check words the outcome as a verdict, while the model list goes
 * through one of two parsers that work on text alone.
 */
#include "agents/agent_check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "agents/agent_process.h"
#include "agents/binary_resolver.h"
#include "agents/texts.h"
#include "providers/model_list.h"
#include "providers/provider_check.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;
using model::ModelPair;
using model::ProviderCheckKind;
using model::ProviderCheckResult;

ProviderCheckResult verdict(bool ok, ProviderCheckKind kind, std::string message,
                            std::optional<model::ProviderHint> hint = std::nullopt) {
    return {ok, kind, std::move(message), std::move(hint)};
}

}  // namespace

Result<ProviderCheckResult> check_configured_provider(const providers::ProviderConfig& config, bool force_refresh) {
    // Drops the remembered locations before the type is looked at, so it happens for an HTTP
    // provider too. It has to come before check_agent, which resolves the executable.
    if (force_refresh) forget_catalogue_binaries();
    if (const auto* agent = model::cli_provider_by_id(config.type)) return check_agent(*agent, config);
    return providers::check_provider_config(config, force_refresh);
}

Result<std::vector<ModelPair>> list_configured_models(const providers::ProviderConfig& config) {
    if (const auto* agent = model::cli_provider_by_id(config.type)) return list_agent_models(*agent, config);
    return providers::list_models_for(config);
}

// Goes from the configured path to the location, the run and the exit status, and returns at the
// first stage that fails, so the kind names the earliest thing to put right. Process failures
// become verdicts here, not errors of a Result.
ProviderCheckResult check_agent(const model::CliProviderInfo& info, const providers::ProviderConfig& config) {
    auto configured = providers::cli_path_override(config, info.id);
    if (configured) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link to a missing target passes here and
        // is left to the executable test below. A lookup error, such as a folder that may not be
        // searched, counts as missing.
        if (!fs::exists(fs::symlink_status(*configured, ec)) || ec)
            return verdict(false, ProviderCheckKind::misconfigured,
                           fmt::format("O caminho configurado para {} nao existe: {}", info.name, *configured));
        if (!is_executable_file(*configured))
            return verdict(
                false, ProviderCheckKind::misconfigured,
                fmt::format("O caminho configurado para {} nao e um programa executavel: {}", info.name, *configured));
    }
    auto program = resolve_cli_binary(info.binary, configured);
    if (!program)
        return verdict(false, ProviderCheckKind::not_installed,
                       fmt::format("{} nao encontrado neste computador", info.name), providers::install_hint(info.id));
    auto run = run_probe(*program, {"--version"});
    // A failed start and a probe stopped at its time limit both end here; a program that ran to
    // its end is judged by its exit code below.
    if (!run)
        return verdict(false, ProviderCheckKind::exec_failed,
                       fmt::format("{} em {} nao respondeu: {}", info.name, *program, reason(run.error())),
                       providers::install_hint(info.id));
    if (run->status.exit_code() != 0)
        return verdict(false, ProviderCheckKind::exec_failed,
                       fmt::format("{} erro: {}", info.name, trim(decode(run->err))), providers::install_hint(info.id));
    return verdict(true, ProviderCheckKind::ok,
                   fmt::format("{} disponivel ({}) — {}", info.name, *program, trim(decode(run->out))));
}

Result<std::vector<ModelPair>> parse_codex_catalogue(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Catalogo do Codex ilegivel: {}", e.what()));
    }
    std::vector<ModelPair> out;
    // Valid JSON of another shape gives an empty list; only text that does not parse is a failure.
    if (!doc.is_object() || !doc.contains("models") || !doc["models"].is_array()) return out;
    for (auto& m : doc["models"]) {
        // The json default lets a missing visibility, or one that is not a string, compare unequal
        // to "list" instead of throwing, so the entry is skipped.
        if (!m.is_object() || m.value("visibility", nlohmann::json()) != "list") continue;
        if (!m.contains("slug") || !m["slug"].is_string()) continue;
        std::string slug = m["slug"].get<std::string>();
        std::string label =
            m.contains("display_name") && m["display_name"].is_string() ? m["display_name"].get<std::string>() : slug;
        out.push_back({slug, label});
    }
    return out;
}

std::vector<ModelPair> parse_agy_models(std::string_view text) {
    std::vector<ModelPair> out;
    for (auto line : split_lines(text)) {
        // The first tab splits the line: "m1", a tab and "Model One" give that id and label, and
        // later tabs stay in the label. A line without a tab is skipped.
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string id(trim(line.substr(0, tab)));
        if (id.empty()) continue;
        out.push_back({id, std::string(trim(line.substr(tab + 1)))});
    }
    return out;
}

Result<std::vector<ModelPair>> list_agent_models(const model::CliProviderInfo& info,
                                                 const providers::ProviderConfig& config) {
    const bool codex = info.id == "codex";
    if (!codex && info.id != "antigravity") return std::vector<ModelPair>{};
    auto program = resolve_cli_binary(info.binary, providers::cli_path_override(config, info.id));
    if (!program) return fail(fmt::format("{} nao encontrado", info.name));
    std::error_code ec;
    // Without a usable temporary folder the path is empty, the same as run_probe's default for
    // cwd.
    auto run =
        run_probe(*program, codex ? std::vector<std::string>{"debug", "models"} : std::vector<std::string>{"models"},
                  fs::temp_directory_path(ec));
    if (!run) {
        if (run.error().kind == platform::ProcError::Kind::Timeout)
            return fail(fmt::format("{} nao listou os modelos em {} s", info.name, kProbeLimit.count()));
        return fail(fmt::format("Falha ao listar modelos do {}: {}", info.name, reason(run.error())));
    }
    if (run->status.exit_code() != 0)
        return fail(fmt::format("{} nao listou os modelos: {}", info.name, trim(decode(run->err))));
    std::string out = decode(run->out);
    if (codex) return parse_codex_catalogue(out);
    return parse_agy_models(out);
}

}  // namespace kelo::agents
