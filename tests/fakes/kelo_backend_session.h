#pragma once
// The sign-in, company and impersonation endpoints of the fake Kelo back
// end, installed as routes on a KeloBackendFake:
//
//   POST /login                          form username, password, database_name
//                                        -> {"result":{"access_token"}}; 401 for a wrong password
//   GET  /current-user                   {"result": the user document of the token's account}
//   GET  /me/tenants                     {"docs": membership documents}
//   GET  /searches-data-units            {"docs": every data unit} (qty_docs_page honoured)
//   GET  /data-units/{id}                {"docs":[the data unit]} or 404
//   POST /me/session                     {"data_unit_name"} -> {"result":{"access_token"}}; 403 when
//                                        the account may not enter it
//   POST /admin/users/{id}/impersonate   {"database_name"} -> {"access_token"}; root tokens only
//
// Every token the fake issues is "tok-<n>" and stands for one account in one
// database; every route but /login answers 401 to a token it did not issue
// or has revoked. Tests replace single endpoints with KeloBackendFake::answer
// or route (a later route wins).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/kelo_backend.h"

namespace kelo::test {

struct FakeDataUnit {
    std::string id;                                   // 24 hexadecimal digits
    std::string name;                                 // display name
    std::string data_unit_name;                       // the database name
    std::optional<nlohmann::json> apps;               // left out when none
    std::optional<nlohmann::json> plan_allowed_apps;  // left out when none
};

struct FakeAccount {
    std::string id;  // 24 hexadecimal digits
    std::string username;
    std::string password;
    bool root = false;
    std::optional<std::string> theme;
    std::vector<std::string> owned;      // database names of the companies it owns
    std::vector<std::string> member_of;  // database names of the companies it may enter
};

// What a token stands for.
struct FakeGrant {
    std::string username;
    std::string database;
    bool impersonated = false;
};

class SessionBackend {
public:
    explicit SessionBackend(KeloBackendFake& backend);

    void add_account(FakeAccount account);
    void add_data_unit(FakeDataUnit unit);
    void set_theme(const std::string& username, std::optional<std::string> theme);
    void set_apps(const std::string& data_unit_name, std::optional<nlohmann::json> apps,
                  std::optional<nlohmann::json> plan_allowed_apps = std::nullopt);

    std::optional<FakeGrant> grant(const std::string& token) const;
    std::string last_token() const;
    // Every token issued so far answers 401 from now on.
    void revoke_all_tokens();

    // Two companies and three accounts most tests start from: "ana" (root,
    // password "segredo-ana"), "bia" (owner of "acme_db", member of
    // "beta_db", password "segredo-bia", theme "dark") and "caio" (owner of
    // "beta_db", password "segredo-caio"). "acme_db" allows the apps
    // "crm" and "erp"; "beta_db" has no plan.
    void add_standard_world();

    static constexpr const char* kAnaId = "aaaaaaaaaaaaaaaaaaaaaaa1";
    static constexpr const char* kBiaId = "bbbbbbbbbbbbbbbbbbbbbbb2";
    static constexpr const char* kCaioId = "ccccccccccccccccccccccc3";
    static constexpr const char* kAcmeId = "0000000000000000000000a1";
    static constexpr const char* kBetaId = "0000000000000000000000b2";

private:
    void install();
    std::string issue(FakeGrant g);                                 // holds mu_
    const FakeAccount* account_of(const std::string& token) const;  // holds mu_
    const FakeAccount* account_named(const std::string& username) const;
    const FakeDataUnit* unit_named(const std::string& data_unit_name) const;
    bool may_enter(const FakeAccount& a, const std::string& database) const;
    nlohmann::json user_document(const FakeAccount& a) const;
    nlohmann::json memberships(const FakeAccount& a) const;

    KeloBackendFake& backend_;
    mutable std::mutex mu_;
    std::vector<FakeAccount> accounts_;
    std::vector<FakeDataUnit> units_;
    std::map<std::string, FakeGrant> grants_;
    std::uint64_t next_token_ = 1;
    std::string last_token_;
};

}  // namespace kelo::test
