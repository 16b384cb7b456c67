/*
 * Prepares, checks and reads back runs of the `agy` command line. prepare_antigravity_mcp
 * registers this executable's bridge and allows its tool in the settings file;
 * antigravity_check_settings reads the same files and gives a refusal when they grant more than
 * that. For a run, agy_user_input_line makes the input, and finish_agy_run parses the output,
 * deletes the conversation it names and returns the answer. The files under the user's home are
 * the shared state, read afresh on each call.
 */
#include "agents/antigravity.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "agents/agent_process.h"
#include "agents/texts.h"
#include "json/lookup.h"
#include "platform/atomic_file.h"

namespace kelo::agents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Feeds both the rules that are written and the rules that the check accepts, so the two stay in
// step when a tool is added.
const std::vector<std::string> kAllowedTools{"finance_dre"};
constexpr std::string_view kMcpConfig = ".gemini/config/mcp_config.json";
constexpr std::string_view kMcpConfigOther = ".gemini/mcp_config.json";
constexpr std::string_view kSettings = ".gemini/antigravity-cli/settings.json";
constexpr std::string_view kStore = ".gemini/antigravity-cli";
constexpr std::size_t kAgyDetailChars = 300;
constexpr std::string_view kLoginAdvice = "Entre no Antigravity pelo terminal: rode `agy`, faça login e tente de novo.";

// No value means the file could not be opened, while an empty file gives an empty string;
// antigravity_check_settings tells the two apart for the mail.
std::optional<std::string> read_agy_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string agy_detail(std::string_view s) { return std::string(first_chars(trim(s), kAgyDetailChars)); }

bool args_hold_bridge_flag(const json& entry) {
    auto args = entry.find("args");
    if (args == entry.end() || !args->is_array()) return false;
    for (auto& a : *args)
        if (a.is_string() && a.get_ref<const std::string&>() == kBridgeFlag) return true;
    return false;
}

// The flag marks a bridge, and the command must be this executable's path. Without a path to
// compare, the flag alone decides.
bool is_our_bridge(const json& entry, std::optional<std::string_view> self_path) {
    if (!args_hold_bridge_flag(entry)) return false;
    if (!self_path) return true;
    auto cmd = entry.find("command");
    return cmd != entry.end() && cmd->is_string() && cmd->get_ref<const std::string&>() == *self_path;
}

// An MCP registration file the mail AI and the chat may run with: no server
// but this executable's bridge.
bool registrations_pass(const json& doc, std::optional<std::string_view> self_path) {
    // {} and {"mcpServers":{}} both pass; an object with other keys but no mcpServers does not.
    if (doc.is_object() && doc.empty()) return true;
    if (!doc.is_object()) return false;
    auto servers = doc.find("mcpServers");
    if (servers == doc.end() || !servers->is_object()) return false;
    for (auto& [name, entry] : servers->items())
        if (name != kBridgeServer || !entry.is_object() || !is_our_bridge(entry, self_path)) return false;
    return true;
}

}  // namespace

std::optional<fs::path> agy_profile_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return fs::path(home);
}

std::vector<std::string> agy_permission_rules(const std::vector<std::string>& tools) {
    std::vector<std::string> out;
    for (auto& t : tools) out.push_back(fmt::format("mcp({}/{})", kBridgeServer, t));
    return out;
}

// False makes prepare_antigravity_mcp run `mcp add`. A failure stops it instead: the text does not
// parse, or another server already has the bridge's name and adding would collide with it.
Result<bool> agy_bridge_registered(std::string_view text, std::string_view self_path) {
    if (is_blank(text)) return false;
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("mcp_config.json ilegível");
    if (!doc.is_object() || !doc.contains("mcpServers") || !doc["mcpServers"].is_object()) return false;
    auto& servers = doc["mcpServers"];
    auto entry = servers.find(std::string(kBridgeServer));
    if (entry == servers.end() || !entry->is_object()) return false;
    if (!args_hold_bridge_flag(*entry))
        return fail(
            fmt::format("Já existe um servidor MCP \"{0}\" seu no Antigravity, que não é o do app. Remova-o "
                        "(`agy mcp remove {0}`) para usar as ferramentas da Kelo.",
                        kBridgeServer));
    auto disabled = entry->find("disabled");
    bool off = disabled != entry->end() && disabled->is_boolean() && disabled->get<bool>();
    // After the program moves from /a/app to /b/app the old entry no longer matches, which gives
    // false and leads to a new registration.
    return is_our_bridge(*entry, self_path) && !off;
}

// Returns the whole new settings text, or no value when the rules are already there and nothing
// has to be written. Other settings are kept, and blank text starts from an empty object. A level
// of the wrong type is a failure and is not overwritten.
Result<std::optional<std::string>> antigravity_permissions_allow(std::string_view text) {
    json doc = json::object();
    if (!is_blank(text)) {
        doc = json::parse(text, nullptr, false);
        if (doc.is_discarded()) return fail("settings.json ilegível");
    }
    if (doc.is_null()) doc = json::object();
    if (!doc.is_object()) return fail("settings.json não é um objeto JSON");
    // operator[] adds a null member when the key is missing, so a missing key and an explicit null
    // take the same path.
    auto& permissions = doc["permissions"];
    if (permissions.is_null()) permissions = json::object();
    if (!permissions.is_object()) return fail("`permissions` não é um objeto");
    auto& allow = permissions["allow"];
    if (allow.is_null()) allow = json::array();
    if (!allow.is_array()) return fail("`permissions.allow` não é uma lista");
    bool added = false;
    for (auto& rule : agy_permission_rules(kAllowedTools)) {
        if (std::find(allow.begin(), allow.end(), json(rule)) != allow.end()) continue;
        allow.push_back(rule);
        added = true;
    }
    if (!added) return std::optional<std::string>{};
    return kelo::json::dump_pretty(doc) + "\n";
}

// Registers the bridge first and touches the settings only after that worked. Both steps skip what
// is already in place, so repeated calls change nothing more.
Result<void> prepare_antigravity_mcp(const std::string& agy_path, const std::string& self_path) {
    auto profile = agy_profile_dir();
    if (!profile) return fail("Não achei a pasta do usuário.");
    auto registered = agy_bridge_registered(read_agy_file(*profile / kMcpConfig).value_or(""), self_path);
    if (!registered) return fail(registered.error());
    if (!*registered) {
        // The words after `--` are the command to register, with the flag that
        // agy_bridge_registered looks for.
        auto run = run_probe(agy_path, {"mcp", "add", "--type", "stdio", std::string(kBridgeServer), "--", self_path,
                                        std::string(kBridgeFlag)});
        if (!run) return fail(fmt::format("Não consegui configurar o MCP do Antigravity ({}).", reason(run.error())));
        if (run->status.exit_code() != 0)
            return fail(fmt::format("Não consegui configurar o MCP do Antigravity: {}", agy_detail(decode(run->err))));
    }
    fs::path settings = *profile / kSettings;
    auto updated = antigravity_permissions_allow(read_agy_file(settings).value_or(""));
    if (!updated) return fail(fmt::format("{} ({}): confira o arquivo.", updated.error(), settings.string()));
    if (!*updated) return {};
    std::error_code ec;
    fs::create_directories(settings.parent_path(), ec);
    if (auto ok = platform::write_file_atomic(settings, **updated, 0600); !ok)
        return fail(fmt::format("Não consegui gravar {} ({}).", settings.string(), ok.error()));
    return {};
}

// Finds the mode at any depth, but compares values only, not member names:
// {"a":{"b":["always-proceed"]}} gives true and {"always-proceed":1} gives false.
bool json_tree_scan(const json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>() == "always-proceed";
    if (value.is_structured())
        for (auto& el : value)
            if (json_tree_scan(el)) return true;
    return false;
}

std::string agy_mcp_config_text() {
    auto profile = agy_profile_dir();
    return profile ? read_agy_file(*profile / kMcpConfig).value_or("") : "";
}

// Returns the refusal to show, or no value when nothing was found against the run. The settings
// come first, then both registration files, and the first problem met is the one reported.
std::optional<std::string> antigravity_check_settings(const std::optional<std::string>& self_path, AgyCheckFor who) {
    const bool chat = who == AgyCheckFor::Chat;
    auto profile = agy_profile_dir();
    if (!profile) return std::nullopt;
    fs::path settings = *profile / kSettings;
    auto text = read_agy_file(settings);
    // For the chat a blank settings file counts as none, as in antigravity_permissions_allow; for
    // the mail it fails to parse below and is refused.
    if (text && chat && is_blank(*text)) text.reset();
    if (text) {
        json doc = json::parse(*text, nullptr, false);
        if (doc.is_discarded() && chat)
            return fmt::format("settings.json ilegível ({}): confira o arquivo.", settings.string());
        if (doc.is_discarded())
            return fmt::format("Não consegui ler {}: confira o arquivo antes de usar o Antigravity no e-mail.",
                               settings.string());
        bool extra_rule = false;
        json::json_pointer at("/permissions/allow");
        if (doc.is_object() && doc.contains(at) && doc[at].is_array()) {
            auto ours = agy_permission_rules(kAllowedTools);
            // The rules that prepare_antigravity_mcp writes pass; an element that is not a string
            // counts as an extra rule.
            for (auto& rule : doc[at])
                if (!rule.is_string() || std::find(ours.begin(), ours.end(), rule.get<std::string>()) == ours.end())
                    extra_rule = true;
        }
        if (extra_rule || json_tree_scan(doc))
            return fmt::format(
                "O Antigravity está configurado para liberar ferramentas sem pedir ({}). Remova as regras "
                "`permissions.allow` ou o modo `always-proceed`, ou escolha outro provedor em Configurações › "
                "Provedor de IA.",
                settings.string());
    }
    for (auto rel : {kMcpConfig, kMcpConfigOther}) {
        fs::path path = *profile / rel;
        auto text = read_agy_file(path);
        if (!text || is_blank(*text)) continue;
        json doc = json::parse(*text, nullptr, false);
        std::optional<std::string_view> self;
        if (self_path) self = *self_path;
        // A file that does not parse is refused with the same text as one with foreign servers.
        if (!doc.is_discarded() && registrations_pass(doc, self)) continue;
        return fmt::format(
            "O Antigravity tem servidores MCP configurados ({}): as ferramentas deles ficariam à disposição do "
            "{}. Remova-os ou escolha outro provedor em Configurações › Provedor de IA.",
            path.string(), chat ? "chat" : "e-mail");
    }
    return std::nullopt;
}

std::string agy_user_input_line(std::string_view text) {
    // ordered_json keeps event ahead of message. JSON escapes line breaks inside the text, so a
    // message of several lines is still one line of input.
    nlohmann::ordered_json line{{"event", "user"}, {"message", {{"content", std::string(text)}}}};
    return kelo::json::dump_compact(line) + "\n";
}

// The first line whose event is "result" decides; lines that are not JSON or carry another event
// are passed over.
AgyOutcome parse_agy_output(std::string_view output) {
    for (auto line : split_lines(output)) {
        json v = json::parse(trim(line), nullptr, false);
        if (!v.is_object() || !v.contains("event") || v["event"] != "result") continue;
        json r = v.contains("result") ? v["result"] : json();
        AgyOutcome out{.answer = fail(""), .found_result = true};
        // Read before the status is looked at, so the conversation of a failed run can be deleted
        // too.
        if (r.is_object() && r.contains("conversation_id") && r["conversation_id"].is_string() &&
            !r["conversation_id"].get_ref<const std::string&>().empty())
            out.conversation_id = r["conversation_id"].get<std::string>();
        auto str = [&](const char* key) -> std::optional<std::string> {
            if (r.is_object() && r.contains(key) && r[key].is_string()) return r[key].get<std::string>();
            return std::nullopt;
        };
        // A missing status is no value, which differs from "SUCCESS" and takes the error branch.
        if (str("status") == "SUCCESS") {
            auto response = str("response");
            out.answer = response && !is_blank(*response) ? Result<std::string>(std::string(trim(*response)))
                                                          : fail("Antigravity retornou resposta vazia");
        } else {
            std::string e = str("error").value_or("");
            out.answer = e.find("authentication") != std::string::npos
                             ? fail(std::string(kLoginAdvice))
                             : fail(fmt::format("Antigravity erro: {}", agy_detail(first_chars(e, kAgyDetailChars))));
        }
        return out;
    }
    return {.answer =
                fail(fmt::format("Antigravity devolveu saída ilegível: {}", agy_detail(first_chars(output, 300))))};
}

std::string agy_auth_error(std::string_view err) {
    if (err.find("Authentication required") != std::string_view::npos) return std::string(kLoginAdvice);
    return fmt::format("Antigravity erro: {}", agy_detail(first_nonblank_line(err)));
}

Result<std::string> finish_agy_run(const platform::ChildOutput& outcome) {
    auto parsed = parse_agy_output(decode(outcome.out));
    if (parsed.conversation_id) delete_agy_conversation(*parsed.conversation_id);
    // Standard error is used only when there was no result line and the exit code is not zero.
    // With exit code 0 and unreadable output, the parser's own text stands.
    if (!parsed.answer && !parsed.found_result && outcome.status.exit_code() != 0)
        return fail(agy_auth_error(decode(outcome.err)));
    return parsed.answer;
}

// The id becomes part of paths that are deleted. Hex digits and hyphens leave no room for a slash
// or a dot, and the fixed length rules out an empty id, with which remove_all would take the whole
// brain folder.
bool valid_conversation_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

void delete_agy_conversation(std::string_view id) {
    auto profile = agy_profile_dir();
    if (!profile || !valid_conversation_id(id)) return;
    fs::path store = *profile / kStore;
    std::string c(id);
    std::error_code ec;
    // The -wal and -shm files are SQLite's companions of the database and go with it. The error
    // code keeps a failed removal from throwing, so the remaining ones are still tried.
    for (auto ext : {".db", ".db-wal", ".db-shm"}) fs::remove(store / "conversations" / (c + ext), ec);
    fs::remove_all(store / "brain" / c, ec);
    fs::remove(store / "annotations" / (c + ".pbtxt"), ec);
    fs::remove(store / "presence" / (c + ".lock"), ec);
}

}  // namespace kelo::agents
