#pragma once
// The isolated home of a Gemini CLI run inside the run's private folder:
// generated settings and policy, copies of the user's sign-in files only,
// and the refreshed sign-in files written back afterwards. Also the reading
// of Gemini's answer and of its failures.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/process.h"
#include "providers/config.h"

namespace kelo::agents {

struct CopiedGeminiFile {
    std::filesystem::path copy_path;
    std::filesystem::path user_path;
    std::string copied_bytes;
};

struct GeminiHome {
    std::filesystem::path work_dir;     // T/work, the child's current folder
    std::filesystem::path policy_path;  // T/policy.toml, passed after "--policy"
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<CopiedGeminiFile> copied;
};

// The variables a Gemini child must not inherit.
inline const std::vector<std::string> kGeminiRemovedEnv{"GEMINI_SYSTEM_MD", "GEMINI_MODEL"};

// $GEMINI_CLI_HOME/.gemini, else $HOME/.gemini; none without either.
std::optional<std::filesystem::path> gemini_user_dir();
// security.auth.selectedType of the user's settings; "oauth-personal" else.
std::string gemini_auth_type(const std::optional<std::filesystem::path>& user_dir);

// T must be a private folder made by the caller, who removes it.
Result<GeminiHome> prepare_gemini_text_home(const std::filesystem::path& t);
Result<GeminiHome> prepare_gemini_chat_home(const std::filesystem::path& t, const providers::McpEndpoint& endpoint);

// Starts a run inside `home`: its working folder as the current folder,
// its environment pairs added, the variables of kGeminiRemovedEnv removed.
// The policy path goes into the arguments (agent_run.h's ArgParts).
void run_in_gemini_home(const GeminiHome& home, platform::SpawnOptions& spawn);

// Writes back each copy that Gemini changed, is not empty and still parses,
// atomically with mode 0600. Never fails.
void sync_back_gemini_files(const GeminiHome& home);

// Gemini's JSON answer (exit code 0): the trimmed "response", or its error.
Result<std::string> parse_gemini_output(std::string_view stdout_text);
// The text for a failed run: the login advice, or "Gemini erro: {}".
std::string gemini_auth_error(int exit_code, std::string_view stderr_text);
// The first line that is neither blank nor a stack frame ("at ..."), trimmed.
std::string first_meaningful_line(std::string_view text);

}  // namespace kelo::agents
