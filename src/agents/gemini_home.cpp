/*
 * Builds a throwaway home for one Gemini CLI run and later reads what the run leaves behind. Both
 * prepare functions start with prepare_base() for folders, sign-in copies and environment, write
 * their own settings, and end with finish_base() for the policy and the work folder. The resulting
 * GeminiHome is applied to the spawn options before the child starts and passed to
 * sync_back_gemini_files() after it ends, while the folder still exists. The remaining functions
 * turn Gemini's output or error text into an answer or a message for the user.
 */
#include "agents/gemini_home.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "agents/texts.h"
#include "platform/atomic_file.h"
#include "platform/private_dir.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These are the files copied in and, when changed, written back. The user's settings.json is not
// among them: just its sign-in type is read.
constexpr std::string_view kSignInFiles[] = {"oauth_creds.json", "google_accounts.json", ".env"};

constexpr std::string_view kTextPolicy =
    "[[rule]]\n"
    "toolName = \"*\"\n"
    "decision = \"deny\"\n"
    "priority = 100\n"
    "denyMessage = \"Sem ferramentas na IA do e-mail.\"\n";

// Both rules match finance_dre of kelo-api, and the higher priority decides: 900 beats 100, so
// that tool is allowed and the rest stay denied. The mcpName must equal the server name written in
// prepare_gemini_chat_home().
constexpr std::string_view kChatPolicy =
    "[[rule]]\n"
    "toolName = \"*\"\n"
    "decision = \"deny\"\n"
    "priority = 100\n"
    "denyMessage = \"Ferramenta não liberada no chat da Kelo.\"\n"
    "\n"
    "[[rule]]\n"
    "mcpName = \"kelo-api\"\n"
    "toolName = \"finance_dre\"\n"
    "decision = \"allow\"\n"
    "priority = 900\n";

// An empty file gives an empty string, not nullopt, so callers can tell it from one that could not
// be read.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

// Common to text and chat runs. The sign-in type is carried over from the user's settings so that
// it fits the copied sign-in files.
json settings_json(const std::string& auth_type) {
    return {{"security", {{"auth", {{"selectedType", auth_type}}}}},
            {"tools", {{"core", json::array()}}},
            {"context",
             {{"fileName", "KELO_SEM_CONTEXTO.md"},
              {"includeDirectoryTree", false},
              {"memoryBoundaryMarkers", json::array()}}},
            {"skills", {{"enabled", false}}},
            {"hooksConfig", {{"enabled", false}}},
            {"privacy", {{"usageStatisticsEnabled", false}}},
            {"general", {{"enableAutoUpdate", false}, {"enableAutoUpdateNotification", false}, {"maxAttempts", 3}}}};
}

// The variable names the parent folder and Gemini adds ".gemini" itself, so this takes home and
// not home/.gemini.
std::vector<std::pair<std::string, std::string>> child_env(const fs::path& home) {
    return {{"GEMINI_CLI_HOME", home.string()},
            {"NO_BROWSER", "true"},
            {"GEMINI_CLI_TRUST_WORKSPACE", "true"},
            {"GEMINI_CLI_NO_RELAUNCH", "true"},
            {"NO_COLOR", "1"}};
}

// A sign-in file may go back only in a form Gemini can read again: the JSON
// files as JSON, ".env" as NAME=value lines.
bool parses(std::string_view name, const std::string& bytes) {
    if (name != ".env") return json::accept(bytes);
    for (auto line : split_lines(bytes)) {
        auto t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        // One bad line rejects the whole file: "A=1" and "# note" pass, a bare "A" does not.
        if (t.find('=') == std::string_view::npos) return false;
    }
    return true;
}

// Carries the sign-in type next to the home, because each prepare function writes its settings
// after the shared part is done.
struct Base {
    GeminiHome home;
    std::string auth_type;
};

Result<Base> prepare_base(const fs::path& t) {
    auto user_dir = gemini_user_dir();
    fs::path home = t / "home";
    fs::path dot = home / ".gemini";
    // The order matters: home has to exist before .gemini can be made inside it.
    for (auto& dir : {home, dot})
        if (auto ok = platform::make_private_subdir(dir); !ok) return fail(ok.error());
    Base base;
    if (user_dir) {
        for (auto name : kSignInFiles) {
            fs::path user_path = *user_dir / std::string(name);
            auto bytes = read_file(user_path);
            // A missing sign-in file is no error, as a user may have just one of them.
            if (!bytes) continue;
            fs::path copy = dot / std::string(name);
            if (auto ok = platform::write_new_private_file(copy, *bytes); !ok) return fail(ok.error());
            // The original bytes are kept as the baseline that sync_back_gemini_files() compares
            // with. They are moved only after the copy has been written.
            base.home.copied.push_back({copy, user_path, std::move(*bytes)});
        }
    }
    base.auth_type = gemini_auth_type(user_dir);
    base.home.env = child_env(home);
    // These two are just paths at this point; finish_base() creates the file and the folder.
    base.home.policy_path = t / "policy.toml";
    base.home.work_dir = t / "work";
    return base;
}

Result<void> finish_base(GeminiHome& home, std::string_view policy) {
    if (auto ok = platform::write_new_private_file(home.policy_path, policy); !ok) return ok;
    return platform::make_private_subdir(home.work_dir);
}

}  // namespace

std::optional<fs::path> gemini_user_dir() {
    for (const char* var : {"GEMINI_CLI_HOME", "HOME"})
        if (const char* v = std::getenv(var)) return fs::path(v) / ".gemini";
    return std::nullopt;
}

std::string gemini_auth_type(const std::optional<fs::path>& user_dir) {
    const std::string fallback = "oauth-personal";
    if (!user_dir) return fallback;
    auto text = read_file(*user_dir / "settings.json");
    if (!text) return fallback;
    // The false argument turns parse exceptions off, so broken JSON comes back as a discarded
    // value and leads to the fallback.
    json v = json::parse(*text, nullptr, false);
    json::json_pointer at("/security/auth/selectedType");
    // The contains() test must come before v[at], since indexing a non-const value would insert
    // the missing path.
    if (v.is_discarded() || !v.is_object() || !v.contains(at) || !v[at].is_string()) return fallback;
    return v[at].get<std::string>();
}

Result<GeminiHome> prepare_gemini_text_home(const fs::path& t) {
    auto base = prepare_base(t);
    if (!base) return fail(base.error());
    // A text run gets its settings as the user settings of the isolated home; a chat run gets them
    // as system settings through an environment variable.
    auto settings = t / "home" / ".gemini" / "settings.json";
    if (auto ok = platform::write_new_private_file(settings, settings_json(base->auth_type).dump()); !ok)
        return fail(ok.error());
    if (auto ok = finish_base(base->home, kTextPolicy); !ok) return fail(ok.error());
    return std::move(base->home);
}

Result<GeminiHome> prepare_gemini_chat_home(const fs::path& t, const providers::McpEndpoint& endpoint) {
    auto base = prepare_base(t);
    if (!base) return fail(base.error());
    json settings = settings_json(base->auth_type);
    // The "${...}" text is written literally and Gemini fills it in from its environment, so the
    // token itself is not in the settings file. The name must match the variable added below.
    settings["mcpServers"] = {
        {"kelo-api",
         {{"type", "http"},
          {"url", endpoint.url},
          {"headers",
           {{"Authorization", "Bearer ${KELO_GEMINI_MCP_TOKEN}"}, {"Accept", "application/json, text/event-stream"}}},
          {"timeout", 120000}}}};
    settings["mcp"] = {{"allowed", json::array({"kelo-api"})}};
    fs::path system_settings = t / "system-settings.json";
    if (auto ok = platform::write_new_private_file(system_settings, settings.dump()); !ok) return fail(ok.error());
    if (auto ok = finish_base(base->home, kChatPolicy); !ok) return fail(ok.error());
    // Added after prepare_base(), which assigns the whole environment list and would drop earlier
    // pairs.
    base->home.env.emplace_back("GEMINI_CLI_SYSTEM_SETTINGS_PATH", system_settings.string());
    base->home.env.emplace_back("KELO_GEMINI_MCP_TOKEN", endpoint.token);
    return std::move(base->home);
}

void run_in_gemini_home(const GeminiHome& home, platform::SpawnOptions& spawn) {
    spawn.cwd = home.work_dir;
    // Appends, so pairs the caller already set in spawn.env are kept.
    spawn.env.insert(spawn.env.end(), home.env.begin(), home.env.end());
    spawn.env_remove = kGeminiRemovedEnv;
}

void sync_back_gemini_files(const GeminiHome& home) {
    for (const auto& f : home.copied) {
        auto now = read_file(f.copy_path);
        // An unchanged copy is not written back, so a change made to the user's own file during
        // the run is left alone in that case.
        if (!now || now->empty() || *now == f.copied_bytes) continue;
        if (!parses(f.user_path.filename().string(), *now)) continue;
        (void)platform::write_file_atomic(f.user_path, *now, 0600);
    }
}

std::string first_meaningful_line(std::string_view text) {
    for (auto line : split_lines(text)) {
        auto t = trim(line);
        // For a blank line, "  at run (x.js:1)" and "Error: quota" the result is "Error: quota".
        if (t.empty() || t.starts_with("at ")) continue;
        return std::string(t);
    }
    return "";
}

Result<std::string> parse_gemini_output(std::string_view stdout_text) {
    json v = json::parse(trim(stdout_text), nullptr, false);
    if (v.is_discarded())
        return fail(fmt::format("Gemini devolveu saída ilegível: {}", first_meaningful_line(stdout_text)));
    json::json_pointer message("/error/message");
    // The error is looked for before the response, so output holding both counts as a failure.
    if (v.is_object() && v.contains(message) && v[message].is_string())
        return fail(fmt::format("Gemini erro: {}", v[message].get<std::string>()));
    if (v.is_object() && v.contains("response") && v["response"].is_string() &&
        !is_blank(v["response"].get_ref<const std::string&>()))
        return std::string(trim(v["response"].get_ref<const std::string&>()));
    return fail("Gemini retornou resposta vazia");
}

// A missing sign-in is recognised by exit code 41 or by either phrase. Otherwise the first
// "[ERROR]" line with a readable message is used, and failing that the first meaningful line.
std::string gemini_auth_error(int exit_code, std::string_view stderr_text) {
    if (exit_code == 41 || stderr_text.find("Manual authorization is required") != std::string_view::npos ||
        stderr_text.find("Please set an Auth method") != std::string_view::npos)
        return "Entre no Gemini pelo terminal: rode `gemini`, faça login e tente de novo (ou configure "
               "GEMINI_API_KEY).";
    json::json_pointer message("/error/message");
    for (auto line : split_lines(stderr_text)) {
        auto t = trim(line);
        if (!t.starts_with("[ERROR]")) continue;
        // Seven is the length of "[ERROR]". A line such as [ERROR] {"error":{"message":"quota"}}
        // gives "Gemini erro: quota"; a rest that is not JSON is discarded, fails is_object() and
        // the search goes on.
        json v = json::parse(trim(t.substr(7)), nullptr, false);
        if (v.is_object() && v.contains(message) && v[message].is_string())
            return fmt::format("Gemini erro: {}", v[message].get<std::string>());
    }
    return fmt::format("Gemini erro: {}", first_meaningful_line(stderr_text));
}

}  // namespace kelo::agents
