/*
 * Signs users in at the back end, keeps their passwords in the credential store and builds the
 * session record from what the back end says about the user. Both member_login and
 * relogin_with_cached_password send the password through sign_in_request, so its address check
 * covers them. fetch_session reads the user first, because the allowed-apps lookup needs the role
 * and the company list from that answer. A failed read does not stop it: the record gets fallback
 * values and the failure travels beside it.
 */
#include "session/backend.h"

#include <algorithm>
#include <set>

#include "api/rest_client.h"
#include "core/log.h"
#include "framework/app.h"
#include "json/lookup.h"
#include "net/url.h"
#include "platform/credential_store.h"
#include "text/percent.h"
#include "text/redact.h"
#include "text/utf8.h"

namespace kelo::session {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kExcerptBytes = 400;

// The limit counts bytes, and a character that crosses it is dropped whole: 399 ASCII bytes
// followed by a two-byte "é" leave 399 bytes, not 400.
std::string cut(std::string text) {
    text.resize(text::utf8_prefix_length(text, kExcerptBytes));
    return text;
}

// Copies the value recursively. A sensitive key loses its whole value, even an object or array, so
// nothing nested under it survives; other scalars are copied unchanged.
Json without_credentials(const Json& v) {
    if (v.is_object()) {
        Json out = Json::object();
        for (const auto& [k, val] : v.items())
            out[k] = text::is_sensitive_key(k) ? Json(text::kRedacted) : without_credentials(val);
        return out;
    }
    if (v.is_array()) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(without_credentials(e));
        return out;
    }
    return v;
}

// The pointer refers into obj and is valid only while obj lives unchanged. Null means that obj is
// not an object or lacks the key; a JSON null value still gives a pointer.
const Json* object_member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A missing key and a value of another type both give nothing, so callers can chain fallbacks
// without type checks.
std::optional<std::string> string_member(const Json& obj, const char* key) {
    const Json* v = object_member(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A raw value for a diagnostic line; a missing key is told from any value.
std::string debug_value(const Json& obj, const char* key) {
    const Json* v = object_member(obj, key);
    return v ? kelo::json::dump_compact(*v) : std::string("<ausente>");
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"' + items[i] + '"';
    }
    return out + "]";
}

// The companies of a root user without any: the first page of data units.
std::optional<api::RestError> append_all_data_units(api::RestClient& client, std::vector<TenantSummary>& list) {
    auto page = client.get_json("/searches-data-units?qty_docs_page=200");
    if (!page) return std::move(page.error());
    const Json* docs = object_member(*page, "docs");
    // An answer without a docs array adds no companies and does not count as a failure.
    if (!docs || !docs->is_array()) return std::nullopt;
    for (const auto& d : *docs) {
        auto id = string_member(d, "_id");
        auto unit = string_member(d, "data_unit_name");
        // Both values are needed: the id builds the path of the allowed-apps request, and the unit
        // name is what a session's database is compared with.
        if (!id || !unit) continue;
        std::optional<std::string> name;
        if (const Json* pb = object_member(d, "project_base")) name = string_member(*pb, "name");
        if (!name) name = string_member(d, "name");
        TenantSummary t;
        t.id = *id;
        // The display name falls back in steps: project_base.name, then name, then the unit name.
        // A unit "acme_db" with neither name is shown as "acme_db".
        t.name = name.value_or(*unit);
        t.database_name = *unit;
        t.role = "owner";
        list.push_back(std::move(t));
    }
    return std::nullopt;
}

}  // namespace

const char* const kInsecureBaseUrl =
    "O endereço do servidor não usa https; a senha não foi enviada. Corrija o endereço do servidor nas configurações.";

std::string answer_excerpt(const Json& answer) {
    // Redaction comes before the cut; the other way round, a secret split at the limit might no
    // longer be recognised. Keys are handled first, while the answer still has its structure.
    return cut(text::redact(kelo::json::dump_compact(without_credentials(answer))));
}

std::string error_excerpt(const api::RestError& error) { return cut(text::redact(api::rest_error_text(error))); }

std::optional<std::string> access_token_of(const Json& answer) {
    if (const Json* result = object_member(answer, "result"))
        if (auto t = string_member(*result, "access_token")) return t;
    return string_member(answer, "access_token");
}

SessionResult<Json> sign_in_request(api::RestClient& client, const std::string& username, const std::string& password,
                                    const std::string& database) {
    // Passwords go only to https, or to a back end on this machine.
    if (!net::is_secure_url(client.base_url())) return session_fail(kInsecureBaseUrl);
    // A separate client without a token, so the shared client's token neither goes out with the
    // sign-in nor changes.
    auto anonymous = client.with_token(std::nullopt);
    auto answer =
        anonymous.post_form("/login", {{"username", username}, {"password", password}, {"database_name", database}});
    if (!answer) return request_failed(std::move(answer.error()));
    return std::move(*answer);
}

SessionResult<std::pair<std::string, SessionInfo>> member_login(api::RestClient& client, const std::string& username,
                                                                const std::string& password,
                                                                const std::string& database) {
    auto answer = sign_in_request(client, username, password, database);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto token = access_token_of(*answer);
    if (!token) return session_fail("Login response sem access_token");
    // Only the sign-in can fail this call. If the reads behind the session fail, the record holds
    // fallback values and the token is still returned.
    auto session = session_for_token(client, *token, username, database);
    return std::pair(std::move(*token), std::move(session));
}

SessionInfo session_for_token(api::RestClient& client, const std::string& token, const std::string& username,
                              const std::string& database) {
    auto holder = client.with_token(token);
    return fetch_session(holder, username, database).session;
}

SessionResult<Json> relogin_with_cached_password(api::RestClient& client, fw::App& app, const std::string& username,
                                                 const std::string& database) {
    auto password = cached_password(app, username);
    // Fails before any request goes out; the fixed text lets a caller tell this case from a
    // rejected sign-in.
    if (!password) return session_fail("needs-password");
    return sign_in_request(client, username, *password, database);
}

void save_cached_password(fw::App& app, const std::string& username, const std::string& password) {
    // A failed save is only logged, and the caller is not told.
    if (auto r = app.credentials().set(kPasswordService, username, password); !r)
        logf("[keyring] save FAIL user={}: {}", username, r.error());
}

std::optional<std::string> cached_password(fw::App& app, const std::string& username) {
    auto r = app.credentials().get(kPasswordService, username);
    // A store that cannot be read counts as no cached password, so a new sign-in then answers
    // "needs-password".
    if (!r) return std::nullopt;
    return *r;
}

void delete_cached_password(fw::App& app, const std::string& username) {
    (void)app.credentials().remove(kPasswordService, username);
}

// Starts from the company lists inside the user's own answer, then replaces them with the
// membership list for a non-root user, or fills an empty list from the data units for root. Only
// one of those follow-up requests can run, so failure never has to hold two errors.
CurrentUser fetch_current_user(api::RestClient& client, const std::string& database) {
    CurrentUser cu;
    auto answer = client.get_json("/current-user");
    if (!answer) {
        logf("[current-user] GET /current-user falhou: {} -> tenants vazio", error_excerpt(answer.error()));
        cu.failure = std::move(answer.error());
        return cu;
    }
    const Json* result = object_member(*answer, "result");
    // The user may be wrapped in "result" or be the answer itself. The reference points into
    // answer, which must stay alive until the last field is read.
    const Json& user = result ? *result : *answer;
    logf("[current-user] owner_of_data_units_id={} data_units_with_access_allowed_id={} is_root={}",
         debug_value(user, "owner_of_data_units_id"), debug_value(user, "data_units_with_access_allowed_id"),
         debug_value(user, "is_root"));

    cu.user_id = string_member(user, "_id");
    if (const Json* ui = object_member(user, "ui")) cu.ui_theme = string_member(*ui, "theme");

    std::vector<TenantSummary> list;
    append_tenants_from_lists(object_member(user, "owner_of_data_units_id"),
                              object_member(user, "owner_of_data_units_name"),
                              object_member(user, "owner_of_data_units_data_unit_name"), "owner", list);
    append_tenants_from_lists(object_member(user, "data_units_with_access_allowed_id"),
                              object_member(user, "data_units_with_access_allowed_name"),
                              object_member(user, "data_units_with_access_allowed_data_unit_name"), "member", list);

    const Json* is_root = object_member(user, "is_root");
    // Only a JSON true makes a root user; the string "true" or the number 1 does not. The type
    // check also keeps get from throwing.
    cu.root = is_root && is_root->is_boolean() && is_root->get<bool>();

    if (!cu.root) {
        auto memberships = client.get_json("/me/tenants");
        if (!memberships) {
            logf("[current-user] GET /me/tenants falhou: {} -> espelho do /current-user",
                 error_excerpt(memberships.error()));
            cu.failure = std::move(memberships.error());
        } else {
            // A successful answer replaces the lists read above, even when it has no docs and
            // leaves the user without companies. After a failure those lists stay as the fallback.
            list.clear();
            if (const Json* docs = object_member(*memberships, "docs"); docs && docs->is_array())
                for (const auto& d : *docs)
                    if (auto t = tenant_from_membership(d)) list.push_back(std::move(*t));
        }
    }
    // The role is set before the data units are added for root, so their "owner" entries have no
    // part in it.
    cu.role = std::string(role_name(cu.root, database, list));
    if (cu.root && list.empty()) {
        if (auto failed = append_all_data_units(client, list)) cu.failure = std::move(failed);
    }

    std::vector<std::string> shown;
    for (const auto& t : list) shown.push_back(t.database_name + "(" + t.role + ")");
    logf("[current-user] role={} tenants={}", cu.role, quoted_list(shown));
    cu.accessible_tenants = std::move(list);
    return cu;
}

// Finds the company whose database name matches the session's and joins the two app lists of its
// record. An unset apps means no restriction: that is the result for root, an unknown company, a
// failed request, and lists that are missing or hold no strings. Only the failed request also sets
// failure.
AllowedApps fetch_allowed_apps(api::RestClient& client, bool root, const std::string& database,
                               const std::vector<TenantSummary>& tenants) {
    if (root) {
        logf("[allowed_apps] root -> irrestrito");
        return {};
    }
    auto it = std::find_if(tenants.begin(), tenants.end(),
                           [&](const TenantSummary& t) { return t.database_name == database; });
    if (it == tenants.end()) {
        std::vector<std::string> names;
        for (const auto& t : tenants) names.push_back(t.database_name);
        logf("[allowed_apps] tenant '{}' não encontrado em accessible_tenants ({}) -> irrestrito", database,
             quoted_list(names));
        return {};
    }
    // The id is encoded as one path segment, so a "/" in it cannot change which resource is
    // requested.
    const std::string path = "/data-units/" + text::percent_encode_segment(it->id);
    auto answer = client.get_json(path);
    if (!answer) {
        logf("[allowed_apps] GET {} falhou: {} -> irrestrito", path, error_excerpt(answer.error()));
        AllowedApps out;
        out.failure = std::move(answer.error());
        return out;
    }
    const Json* docs = object_member(*answer, "docs");
    // Takes the first entry of docs, or the answer itself when docs is missing, empty or not an
    // array.
    const Json& doc = docs && docs->is_array() && !docs->empty() ? (*docs)[0] : *answer;
    const Json* apps = object_member(doc, "apps");
    const Json* plan = object_member(doc, "plan_allowed_apps");
    bool apps_array = apps && apps->is_array();
    bool plan_array = plan && plan->is_array();
    if (!apps_array && !plan_array) {
        logf(
            "[allowed_apps] {} sem campos 'apps'/'plan_allowed_apps' (tenant sem plano/subscription) -> irrestrito. "
            "doc={}",
            path, answer_excerpt(*answer));
        return {};
    }
    // The set joins both lists, drops duplicates and sorts: apps ["b", "a"] and plan ["a", "c"]
    // give a, b, c.
    std::set<std::string> names;
    for (const Json* list : {apps_array ? apps : nullptr, plan_array ? plan : nullptr}) {
        if (!list) continue;
        for (const auto& a : *list)
            if (a.is_string()) names.insert(a.get<std::string>());
    }
    if (names.empty()) {
        logf("[allowed_apps] apps/plan_allowed_apps presentes mas vazios -> irrestrito");
        return {};
    }
    std::vector<std::string> sorted(names.begin(), names.end());
    std::string shown = quoted_list(sorted);
    // Drops the brackets of the quoted list so that braces can stand in their place: ["a", "b"] is
    // logged as {"a", "b"}.
    logf("[allowed_apps] restrito a {{{}}}", shown.substr(1, shown.size() - 2));
    AllowedApps out;
    out.apps = std::move(sorted);
    return out;
}

FetchedSession fetch_session(api::RestClient& client, const std::string& username, const std::string& database) {
    auto cu = fetch_current_user(client, database);
    // Must run before the company list is moved into the record below, since the lookup searches
    // that list.
    auto apps = fetch_allowed_apps(client, cu.role == "root", database, cu.accessible_tenants);
    FetchedSession f;
    f.session = SessionInfo{
        username, database, cu.user_id, cu.ui_theme, std::move(cu.accessible_tenants), cu.role, std::move(apps.apps)};
    f.root = cu.root;
    // The failure of the user read comes first, as the apps lookup worked from its result.
    f.failure = cu.failure ? cu.failure : apps.failure;
    return f;
}

}  // namespace kelo::session
