#pragma once
// The access list of the framework's own commands ("plugin:<module>|<cmd>"):
// which window and which kind of page may call each one, plus the scopes the
// plugins apply (the opener's URL patterns). Built once from the capability
// document carried in the executable and fixed for the run.
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelo::fw {

// Who is calling: the window and web view labels and whether the page is one
// of the application's own (served from the embedded assets).
struct Caller {
    std::string window = "main";
    std::string webview = "main";
    bool local = true;
};

// "*" matches any run of characters (also none); everything else is literal.
bool wildcard_match(std::string_view pattern, std::string_view text);

struct GrantEntry {
    bool local = true;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

class AccessList {
public:
    // From the capability document (config/capabilities.json).
    static Result<AccessList> from_capability(const nlohmann::json& doc);

    // Admission of one call of a "plugin:" command; the error is
    // "Command {name} not allowed by ACL".
    Result<void> admit(std::string_view name, const Caller& caller) const;
    // The program's own commands pass for local pages only.
    Result<void> admit_app_command(std::string_view name, const Caller& caller) const;

    const Scope* global_scope(std::string_view module) const;
    // True when the URL matches an allow pattern of the opener's scope and no
    // deny pattern.
    bool opener_allows(std::string_view url) const;

    const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allowed() const { return allowed_; }

private:
    std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> denied_;
    std::map<std::string, Scope, std::less<>> global_scopes_;
};

std::string not_allowed_text(std::string_view name);

}  // namespace kelo::fw
