#include "session/record.h"

#include <algorithm>

namespace kelo::session {
namespace {

using Json = nlohmann::json;

const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json& element_or_null(const Json* arr, std::size_t i) {
    static const Json null_value;
    if (!arr || !arr->is_array() || i >= arr->size()) return null_value;
    return (*arr)[i];
}

}  // namespace

std::string_view role_name(bool is_root, std::string_view database, const std::vector<TenantSummary>& tenants) {
    if (is_root) return "root";
    if (!database.empty() && std::any_of(tenants.begin(), tenants.end(), [&](const TenantSummary& t) {
            return t.database_name == database && t.role == "owner";
        }))
        return "owner";
    return "member";
}

Json write_tenant_summaries(const std::vector<TenantSummary>& list) { return kelo::json::to_value(list); }

std::optional<TenantSummary> tenant_from_membership(const Json& doc) {
    const Json* unit = member(doc, "data_unit_name");
    if (!unit || !unit->is_string() || unit->get_ref<const std::string&>().empty()) return std::nullopt;
    TenantSummary t;
    t.database_name = unit->get<std::string>();
    const Json* name = member(doc, "name");
    t.name = name && name->is_string() && !name->get_ref<const std::string&>().empty() ? name->get<std::string>()
                                                                                       : t.database_name;
    const Json* id = member(doc, "data_unit_id");
    if (id && id->is_string()) t.id = id->get<std::string>();
    const Json* role = member(doc, "role");
    t.role = role && role->is_string() && role->get_ref<const std::string&>() == "owner" ? "owner" : "member";
    for (auto [key, flag] :
         {std::pair{"suspended", &t.suspended}, {"blocked", &t.blocked}, {"archived", &t.archived}}) {
        const Json* v = member(doc, key);
        *flag = v && v->is_boolean() && v->get<bool>();
    }
    return t;
}

void append_tenants_from_lists(const Json* ids, const Json* names, const Json* dbs, std::string_view role,
                               std::vector<TenantSummary>& list) {
    if (!ids || !ids->is_array()) return;
    for (std::size_t i = 0; i < ids->size(); ++i) {
        const Json& id = (*ids)[i];
        if (!id.is_string()) continue;
        const Json& name = element_or_null(names, i);
        const Json& db = element_or_null(dbs, i);
        if (!db.is_string() || db.get_ref<const std::string&>().empty()) continue;
        const auto& id_text = id.get_ref<const std::string&>();
        if (std::any_of(list.begin(), list.end(), [&](const TenantSummary& t) { return t.id == id_text; })) continue;
        TenantSummary t;
        t.id = id_text;
        t.name = name.is_string() ? name.get<std::string>() : id_text;
        t.database_name = db.get<std::string>();
        t.role = std::string(role);
        list.push_back(std::move(t));
    }
}

bool refresh_role(SessionInfo& s, bool is_root) {
    std::string next(role_name(is_root, s.database, s.accessible_tenants));
    bool changed = next != s.role;
    s.role = std::move(next);
    return changed;
}

std::optional<std::string> string_key(const Json& doc, const char* key) {
    const Json* v = member(doc, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

SessionInfo session_from_document(const Json& doc) {
    SessionInfo s;
    s.username = string_key(doc, keys::kUsername).value_or(std::string(kDefaultUsername));
    s.database = string_key(doc, keys::kDatabase).value_or(std::string(kDefaultDatabase));
    s.user_id = string_key(doc, keys::kUserId);
    s.ui_theme = string_key(doc, keys::kUiTheme);
    if (const Json* list = member(doc, keys::kTenants); list && list->is_array()) {
        for (const auto& entry : *list) {
            auto t = kelo::json::from_value<TenantSummary>(entry);
            if (!t) {
                s.accessible_tenants.clear();  // one bad entry drops the whole list
                break;
            }
            s.accessible_tenants.push_back(std::move(*t));
        }
    }
    s.role = string_key(doc, keys::kRole).value_or("member");
    if (const Json* apps = member(doc, keys::kAllowedApps); apps && apps->is_array()) {
        std::vector<std::string> names;
        bool all_text = true;
        for (const auto& a : *apps) {
            if (!a.is_string()) {
                all_text = false;
                break;
            }
            names.push_back(a.get<std::string>());
        }
        if (all_text) s.allowed_apps = std::move(names);
    }
    return s;
}

void write_fetched_keys(Json& doc, const SessionInfo& s) {
    auto set_or_erase = [&doc](const char* key, const std::optional<std::string>& v) {
        if (v)
            doc[key] = *v;
        else
            doc.erase(key);
    };
    set_or_erase(keys::kUserId, s.user_id);
    set_or_erase(keys::kUiTheme, s.ui_theme);
    doc[keys::kTenants] = write_tenant_summaries(s.accessible_tenants);
    doc[keys::kRole] = s.role;
    if (s.allowed_apps)
        doc[keys::kAllowedApps] = *s.allowed_apps;
    else
        doc.erase(keys::kAllowedApps);
}

}  // namespace kelo::session
