#pragma once
// The Antigravity agent's files under the user's home: its MCP registration
// of this executable's bridge, the permission rule for the one allowed tool,
// the checks that keep its tools from running unasked, its stream-json input
// and output, and the removal of the conversation each run stores.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace kelo::agents {

inline constexpr std::string_view kBridgeServer = "kelo-api";
inline constexpr std::string_view kBridgeFlag = "--agy-mcp-bridge";

// The home folder the agent keeps its files in ($HOME); none when unset.
std::optional<std::filesystem::path> agy_profile_dir();

// Makes sure the agent starts `self_path --agy-mcp-bridge` as its "kelo-api"
// server (registering it with `agy mcp add`, at most 30 seconds) and that its
// settings allow the granted tool; the settings are rewritten atomically and
// only when the rule is missing.
Result<void> prepare_antigravity_mcp(const std::string& agy_path, const std::string& self_path);

// True when the registration text names `self_path` with the bridge flag and
// is not disabled; an error when the name is taken by another server.
Result<bool> agy_bridge_registered(std::string_view mcp_config_text, std::string_view self_path);

// The new settings text with the missing rules appended, none when nothing
// must change, or an error.
Result<std::optional<std::string>> antigravity_permissions_allow(std::string_view settings_text);

std::vector<std::string> agy_permission_rules(const std::vector<std::string>& tools);

// Who checks the agent's files, and so how a refusal is worded: the mail
// assistant refuses a settings file that is not JSON, a blank one included;
// the chat takes a blank one for an empty object (its rule is then written
// into it by prepare_antigravity_mcp).
enum class AgyCheckFor { MailAi, Chat };

// None when the agent may run: its settings allow nothing but our rule and
// no "always-proceed", and no MCP server is registered but the bridge of
// `self_path` (of any executable when none is given: the chat checks before
// it registers the bridge anew). Otherwise the refusal text.
std::optional<std::string> antigravity_check_settings(const std::optional<std::string>& self_path,
                                                      AgyCheckFor who = AgyCheckFor::MailAi);

// The text of the agent's MCP registration file (empty when unreadable).
std::string agy_mcp_config_text();

// True when some string anywhere in `value` equals "always-proceed".
bool json_tree_scan(const nlohmann::json& value);

// {"event":"user","message":{"content":T}} and a line feed.
std::string agy_user_input_line(std::string_view text);

struct AgyOutcome {
    Result<std::string> answer;
    std::optional<std::string> conversation_id;
    bool found_result = false;
};
AgyOutcome parse_agy_output(std::string_view output);
std::string agy_auth_error(std::string_view stderr_text);

// The answer or the error of a finished run; its stored conversation is
// deleted whatever the outcome.
Result<std::string> finish_agy_run(const platform::ChildOutput& outcome);

bool valid_conversation_id(std::string_view id);
void delete_agy_conversation(std::string_view id);

}  // namespace kelo::agents
