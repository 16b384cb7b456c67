#pragma once
// The session record of a signed-in identity (who the user is, which
// company database the session works in, the companies the user may enter,
// the role and the allowed apps), its JSON form for the front end, and the
// keys under which the primary identity's record is kept in "session.json".
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace kelo::session {

// One company (tenant) the user may work in.
struct TenantSummary {
    std::string id;
    std::string name;
    std::string database_name;
    std::string role;  // "owner" or "member"
    bool suspended = false;
    bool blocked = false;
    bool archived = false;

    bool operator==(const TenantSummary&) const = default;
};

constexpr auto json_record(json::Tag<TenantSummary>) {
    using R = TenantSummary;
    // Stored lists may leave the flags out or hold null for them.
    return json::record<R>("TenantSummary", json::field("id", &R::id), json::field("name", &R::name),
                           json::field("database_name", &R::database_name), json::field("role", &R::role),
                           json::defaulted("suspended", &R::suspended).null_as_default(),
                           json::defaulted("blocked", &R::blocked).null_as_default(),
                           json::defaulted("archived", &R::archived).null_as_default());
}

// "root" for a root user; "owner" when `database` is not empty and a company
// of `tenants` with that database name has the role "owner"; else "member".
std::string_view role_name(bool is_root, std::string_view database, const std::vector<TenantSummary>& tenants);

struct SessionInfo {
    std::string username;
    std::string database;
    std::optional<std::string> user_id;
    std::optional<std::string> ui_theme;
    std::vector<TenantSummary> accessible_tenants;
    std::string role;
    std::optional<std::vector<std::string>> allowed_apps;  // none: every app is allowed

    bool operator==(const SessionInfo&) const = default;
};

// As the commands answer it: username, database, user_id (null when
// absent), ui_theme (null when absent), accessible_tenants, role,
// allowed_apps (left out when absent), in this order.
constexpr auto json_record(json::Tag<SessionInfo>) {
    using R = SessionInfo;
    return json::record<R>("SessionInfo", json::field("username", &R::username), json::field("database", &R::database),
                           json::field("user_id", &R::user_id), json::field("ui_theme", &R::ui_theme),
                           json::field("accessible_tenants", &R::accessible_tenants), json::field("role", &R::role),
                           json::field("allowed_apps", &R::allowed_apps).omitted_when_empty());
}

// The company list as stored under "accessible_tenants".
nlohmann::json write_tenant_summaries(const std::vector<TenantSummary>& list);

// One document of the back end's membership list (/me/tenants), or none when
// it has no database name.
std::optional<TenantSummary> tenant_from_membership(const nlohmann::json& doc);

// Appends the companies of three parallel arrays (ids, names, database names;
// a null pointer or a non-array counts as empty) with `role`, skipping ids
// already in `list` and positions without a database name.
void append_tenants_from_lists(const nlohmann::json* ids, const nlohmann::json* names, const nlohmann::json* dbs,
                               std::string_view role, std::vector<TenantSummary>& list);

// Re-derives the role from `is_root`, the database and the company list;
// true when it changed.
bool refresh_role(SessionInfo& s, bool is_root);

// The keys of "session.json". The token is not among them: it is kept in the
// credential store (a "jwt" key is only read from files of older versions).
namespace keys {
inline constexpr const char* kUsername = "username";
inline constexpr const char* kLegacyJwt = "jwt";
inline constexpr const char* kApiUrl = "api_url";
inline constexpr const char* kDatabase = "database";
inline constexpr const char* kUserId = "user_id";
inline constexpr const char* kUiTheme = "ui_theme";
inline constexpr const char* kTenants = "accessible_tenants";
inline constexpr const char* kRole = "role";
inline constexpr const char* kAllowedApps = "allowed_apps";
}  // namespace keys

inline constexpr std::string_view kDefaultUsername = "usuario";
inline constexpr std::string_view kDefaultDatabase = "\xE2\x80\x94";  // an em dash

// A string key of a stored document; none when missing or of another type.
std::optional<std::string> string_key(const nlohmann::json& doc, const char* key);

// The record held in a "session.json" document, with the readers' defaults
// (the role as stored, not yet re-derived).
SessionInfo session_from_document(const nlohmann::json& doc);

// Writes the fetched part of a record (user id, theme, companies, role,
// allowed apps) into a "session.json" document: absent values delete their
// keys.
void write_fetched_keys(nlohmann::json& doc, const SessionInfo& s);

}  // namespace kelo::session
