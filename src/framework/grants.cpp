/*
 * Decides which framework commands a caller may run and which URLs the opener may open.
 * from_capability expands the capability document into maps keyed by full command name, and admit
 * looks names up there and then matches the caller's labels against the stored patterns. Whatever
 * is not listed is refused. The same wildcard matcher serves window labels and URLs.
 */
#include "framework/grants.h"

#include <fmt/format.h>

namespace kelo::fw {

// Greedy match that backtracks only to the latest star. With "a*bc" on "abbc", the star first
// takes nothing, "b" matches and "c" fails on the second "b"; the star then takes one character
// and "bc" matches the rest.
bool wildcard_match(std::string_view p, std::string_view t) {
    size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::string not_allowed_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

Result<AccessList> AccessList::from_capability(const nlohmann::json& doc) {
    AccessList list;
    try {
        GrantEntry entry;
        entry.local = doc.value("local", true);
        for (auto& w : doc.at("windows")) entry.windows.push_back(w.get<std::string>());
        // Module "window" with command "close" gives the key "plugin:window|close". Every command
        // of the document gets its own copy of the same entry, so entry must be complete before
        // fill runs.
        auto fill = [&](const char* key, auto& map) {
            if (!doc.contains(key)) return;
            for (auto& [module, cmds] : doc.at(key).items())
                for (auto& c : cmds) map["plugin:" + module + "|" + c.template get<std::string>()].push_back(entry);
        };
        fill("allow", list.allowed_);
        fill("deny", list.denied_);
        if (doc.contains("scopes")) {
            for (auto& [module, sc] : doc.at("scopes").items()) {
                Scope s;
                for (auto& a : sc.value("allow", nlohmann::json::array())) s.allow.push_back(a);
                for (auto& d : sc.value("deny", nlohmann::json::array())) s.deny.push_back(d);
                list.global_scopes_.emplace(module, std::move(s));
            }
        }
    } catch (const std::exception& e) {
        return fail(fmt::format("capacidade inválida: {}", e.what()));
    }
    return list;
}

static bool entry_fits(const GrantEntry& e, const Caller& c) {
    // Both sides must be local: a page that is not the application's own fits no entry, whatever
    // the entry says.
    if (e.local != c.local || !c.local) return false;
    for (auto& w : e.windows)
        if (wildcard_match(w, c.window)) return true;
    for (auto& w : e.webviews)
        if (wildcard_match(w, c.webview)) return true;
    return false;
}

Result<void> AccessList::admit(std::string_view name, const Caller& caller) const {
    // Denial goes by name alone and comes first, so a command on both lists is refused to every
    // caller.
    if (denied_.find(name) != denied_.end()) return fail(not_allowed_text(name));
    auto it = allowed_.find(name);
    if (it == allowed_.end()) return fail(not_allowed_text(name));
    for (auto& e : it->second)
        if (entry_fits(e, caller)) return {};
    return fail(not_allowed_text(name));
}

Result<void> AccessList::admit_app_command(std::string_view name, const Caller& caller) const {
    if (!caller.local) return fail(not_allowed_text(name));
    return {};
}

const Scope* AccessList::global_scope(std::string_view module) const {
    auto it = global_scopes_.find(module);
    return it == global_scopes_.end() ? nullptr : &it->second;
}

// Without an "opener" scope no URL passes, and a URL matching both lists is refused. Scope items
// lacking a string "url" are skipped, so they neither allow nor deny.
bool AccessList::opener_allows(std::string_view url) const {
    const Scope* s = global_scope("opener");
    if (!s) return false;
    auto matches = [&](const std::vector<nlohmann::json>& list) {
        for (auto& item : list)
            if (item.contains("url") && item["url"].is_string() && wildcard_match(item["url"].get<std::string>(), url))
                return true;
        return false;
    };
    return matches(s->allow) && !matches(s->deny);
}

}  // namespace kelo::fw
