#include "fakes/kelo_backend_session.h"

#include <algorithm>

#include "text/percent.h"

namespace kelo::test {
namespace {

using nlohmann::json;

void unauthorized(FakeResponder& res) { send_json(res, 401, {{"detail", "Could not validate credentials"}}); }

std::optional<std::string> form_value(const std::string& body, std::string_view name) {
    for (auto& [k, v] : text::parse_form(body))
        if (k == name) return v;
    return std::nullopt;
}

std::optional<std::string> json_string(const std::string& body, const char* key) {
    auto v = json::parse(body, nullptr, false);
    if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return std::nullopt;
    return v[key].get<std::string>();
}

}  // namespace

SessionBackend::SessionBackend(KeloBackendFake& backend) : backend_(backend) { install(); }

void SessionBackend::add_account(FakeAccount account) {
    std::lock_guard lk(mu_);
    accounts_.push_back(std::move(account));
}

void SessionBackend::add_data_unit(FakeDataUnit unit) {
    std::lock_guard lk(mu_);
    units_.push_back(std::move(unit));
}

void SessionBackend::set_theme(const std::string& username, std::optional<std::string> theme) {
    std::lock_guard lk(mu_);
    for (auto& a : accounts_)
        if (a.username == username) a.theme = std::move(theme);
}

void SessionBackend::set_apps(const std::string& data_unit_name, std::optional<json> apps,
                              std::optional<json> plan_allowed_apps) {
    std::lock_guard lk(mu_);
    for (auto& u : units_)
        if (u.data_unit_name == data_unit_name) {
            u.apps = std::move(apps);
            u.plan_allowed_apps = std::move(plan_allowed_apps);
        }
}

std::optional<FakeGrant> SessionBackend::grant(const std::string& token) const {
    std::lock_guard lk(mu_);
    auto it = grants_.find(token);
    if (it == grants_.end()) return std::nullopt;
    return it->second;
}

std::string SessionBackend::last_token() const {
    std::lock_guard lk(mu_);
    return last_token_;
}

void SessionBackend::revoke_all_tokens() {
    std::lock_guard lk(mu_);
    grants_.clear();
}

void SessionBackend::add_standard_world() {
    add_data_unit({kAcmeId, "Acme Ltda", "acme_db", json::array({"erp", "crm"}), std::nullopt});
    add_data_unit({kBetaId, "Beta SA", "beta_db", std::nullopt, std::nullopt});
    add_account({kAnaId, "ana", "segredo-ana", true, "light", {}, {}});
    add_account({kBiaId, "bia", "segredo-bia", false, "dark", {"acme_db"}, {"beta_db"}});
    add_account({kCaioId, "caio", "segredo-caio", false, std::nullopt, {"beta_db"}, {}});
}

std::string SessionBackend::issue(FakeGrant g) {
    std::string token = "tok-" + std::to_string(next_token_++);
    grants_[token] = std::move(g);
    last_token_ = token;
    return token;
}

const FakeAccount* SessionBackend::account_named(const std::string& username) const {
    for (const auto& a : accounts_)
        if (a.username == username) return &a;
    return nullptr;
}

const FakeAccount* SessionBackend::account_of(const std::string& token) const {
    auto it = grants_.find(token);
    return it == grants_.end() ? nullptr : account_named(it->second.username);
}

const FakeDataUnit* SessionBackend::unit_named(const std::string& data_unit_name) const {
    for (const auto& u : units_)
        if (u.data_unit_name == data_unit_name) return &u;
    return nullptr;
}

bool SessionBackend::may_enter(const FakeAccount& a, const std::string& database) const {
    if (a.root) return database == "kelo_data" || unit_named(database);
    auto has = [&](const std::vector<std::string>& v) { return std::find(v.begin(), v.end(), database) != v.end(); };
    return has(a.owned) || has(a.member_of);
}

json SessionBackend::user_document(const FakeAccount& a) const {
    json doc = {{"_id", a.id}, {"username", a.username}, {"is_root", a.root}};
    if (a.theme) doc["ui"] = {{"theme", *a.theme}};
    auto lists = [&](const std::vector<std::string>& names, const char* prefix) {
        json ids = json::array(), display = json::array(), dbs = json::array();
        for (const auto& n : names) {
            const FakeDataUnit* u = unit_named(n);
            if (!u) continue;
            ids.push_back(u->id);
            display.push_back(u->name);
            dbs.push_back(u->data_unit_name);
        }
        doc[std::string(prefix) + "_id"] = ids;
        doc[std::string(prefix) + "_name"] = display;
        doc[std::string(prefix) + "_data_unit_name"] = dbs;
    };
    lists(a.owned, "owner_of_data_units");
    lists(a.member_of, "data_units_with_access_allowed");
    return doc;
}

json SessionBackend::memberships(const FakeAccount& a) const {
    json docs = json::array();
    auto add = [&](const std::vector<std::string>& names, const char* role) {
        for (const auto& n : names) {
            const FakeDataUnit* u = unit_named(n);
            if (!u) continue;
            docs.push_back({{"data_unit_name", u->data_unit_name},
                            {"name", u->name},
                            {"data_unit_id", u->id},
                            {"role", role},
                            {"suspended", false}});
        }
    };
    add(a.owned, "owner");
    add(a.member_of, "member");
    return docs;
}

void SessionBackend::install() {
    backend_.route("POST", "/login", [this](const BackendCall& call, FakeResponder& res) {
        auto user = form_value(call.req.body, "username");
        auto password = form_value(call.req.body, "password");
        auto database = form_value(call.req.body, "database_name").value_or("");
        std::lock_guard lk(mu_);
        const FakeAccount* a = user ? account_named(*user) : nullptr;
        if (!a || !password || *password != a->password) {
            send_json(res, 401, {{"detail", "Usuário ou senha inválidos"}});
            return;
        }
        if (!may_enter(*a, database)) {
            send_json(res, 403, {{"detail", "Sem acesso a esta empresa"}});
            return;
        }
        auto token = issue({a->username, database, false});
        send_json(res, 200, {{"result", {{"access_token", token}, {"token_type", "bearer"}}}});
    });

    backend_.route("GET", "/current-user", [this](const BackendCall& call, FakeResponder& res) {
        std::lock_guard lk(mu_);
        const FakeAccount* a = account_of(call.bearer());
        if (!a) return unauthorized(res);
        send_json(res, 200, {{"result", user_document(*a)}});
    });

    backend_.route("GET", "/me/tenants", [this](const BackendCall& call, FakeResponder& res) {
        std::lock_guard lk(mu_);
        const FakeAccount* a = account_of(call.bearer());
        if (!a) return unauthorized(res);
        send_json(res, 200, {{"docs", memberships(*a)}, {"total", memberships(*a).size()}});
    });

    backend_.route("GET", "/searches-data-units", [this](const BackendCall& call, FakeResponder& res) {
        std::lock_guard lk(mu_);
        if (!account_of(call.bearer())) return unauthorized(res);
        std::size_t limit = std::stoul(call.query_value("qty_docs_page").value_or("20"));
        json docs = json::array();
        for (const auto& u : units_) {
            if (docs.size() >= limit) break;
            docs.push_back({{"_id", u.id}, {"data_unit_name", u.data_unit_name}, {"project_base", {{"name", u.name}}}});
        }
        send_json(res, 200, {{"docs", docs}});
    });

    backend_.route("GET", "/data-units/{id}", [this](const BackendCall& call, FakeResponder& res) {
        std::lock_guard lk(mu_);
        if (!account_of(call.bearer())) return unauthorized(res);
        for (const auto& u : units_) {
            if (u.id != call.param("id")) continue;
            json doc = {{"_id", u.id}, {"data_unit_name", u.data_unit_name}, {"name", u.name}};
            if (u.apps) doc["apps"] = *u.apps;
            if (u.plan_allowed_apps) doc["plan_allowed_apps"] = *u.plan_allowed_apps;
            send_json(res, 200, {{"docs", json::array({doc})}});
            return;
        }
        send_json(res, 404, {{"detail", "data unit not found"}});
    });

    backend_.route("POST", "/me/session", [this](const BackendCall& call, FakeResponder& res) {
        auto database = json_string(call.req.body, "data_unit_name");
        std::lock_guard lk(mu_);
        const FakeAccount* a = account_of(call.bearer());
        if (!a) return unauthorized(res);
        if (!database || !may_enter(*a, *database)) {
            send_json(res, 403, {{"detail", "Sem acesso a esta empresa"}});
            return;
        }
        bool impersonated = grants_[call.bearer()].impersonated;
        auto token = issue({a->username, *database, impersonated});
        send_json(res, 200, {{"result", {{"access_token", token}}}});
    });

    backend_.route("POST", "/admin/users/{id}/impersonate", [this](const BackendCall& call, FakeResponder& res) {
        auto database = json_string(call.req.body, "database_name");
        std::lock_guard lk(mu_);
        const FakeAccount* a = account_of(call.bearer());
        if (!a) return unauthorized(res);
        if (!a->root || grants_[call.bearer()].impersonated) {
            send_json(res, 403, {{"detail", "Somente root"}});
            return;
        }
        const FakeAccount* target = nullptr;
        for (const auto& t : accounts_)
            if (t.id == call.param("id")) target = &t;
        if (!target) {
            send_json(res, 404, {{"detail", "Usuário não encontrado"}});
            return;
        }
        if (!database) {
            send_json(res, 422, {{"detail", "database_name obrigatório"}});
            return;
        }
        auto token = issue({target->username, *database, true});
        send_json(res, 200, {{"access_token", token}});
    });
}

}  // namespace kelo::test
