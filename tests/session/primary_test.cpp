// The current-user refresh and the tenant switch of the primary identity,
// and the session operations racing on session.json.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/session_world.h"
#include "json/json.h"
#include "session/backend.h"
#include "session/primary.h"
#include "session/store.h"

namespace kelo::session {
namespace {

using nlohmann::json;
using test::SessionWorld;
using test::StderrCapture;

// The operations' records and failures as the commands answer them, so
// that a check reads the same keys and texts the page does.
std::string text_of(const SessionError& e) { return session_error_text(e); }
std::string text_of(std::string e) { return e; }
template <class E>
Result<nlohmann::ordered_json> as_json(std::expected<SessionInfo, E> r) {
    if (!r) return fail(text_of(std::move(r.error())));
    return kelo::json::to_ordered(*r);
}
template <class E>
Result<nlohmann::ordered_json> as_json(std::expected<std::optional<SessionInfo>, E> r) {
    if (!r) return fail(text_of(std::move(r.error())));
    return kelo::json::to_ordered(*r);
}

TEST(RefreshUser, StoresWhatTheBackEndSaysNow) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    w.fake.set_theme("bia", "sepia");
    w.fake.set_apps("acme_db", json::array({"erp"}), json::array({"bi", "erp", 3}));
    auto r = as_json(refresh_user(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ui_theme"], "sepia");
    EXPECT_EQ((*r)["allowed_apps"], json({"bi", "erp"}));
    json disk = w.on_disk();
    EXPECT_EQ(disk["ui_theme"], "sepia");
    EXPECT_EQ(disk["allowed_apps"], json({"bi", "erp"}));
    EXPECT_EQ(disk["username"], "bia");
    EXPECT_EQ(disk["database"], "acme_db");
}

// Neither an expired token nor a back end out of reach erases or demotes
// anything: the stored record stays and the error is reported.
TEST(RefreshUser, FailedReadsKeepTheStoredRecord) {
    struct Case {
        const char* name;
        std::function<void(SessionWorld&)> breakage;
        std::string error_start;
    } cases[] = {
        {"401", [](SessionWorld& w) { w.fake.revoke_all_tokens(); }, "401 "},
        {"unreachable", [](SessionWorld& w) { w.client().set_base_url("http://127.0.0.1:1"); }, "Request failed: "},
        {"tenants 500", [](SessionWorld& w) { w.backend.answer("GET", "/me/tenants", 500, "boom"); }, "500 "},
        {"data unit 502",
         [](SessionWorld& w) { w.backend.answer("GET", "/data-units/{id}", 502, R"({"password":"p4ss"})"); }, "502 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w;
        ASSERT_TRUE(w.login_bia());
        auto before = w.on_disk();
        c.breakage(w);
        auto r = as_json(refresh_user(w.client(), w.dual(), w.app()));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
        EXPECT_EQ(r.error().find("p4ss"), std::string::npos) << r.error();
        EXPECT_EQ(w.on_disk(), before);
        auto now = as_json(load_session(w.client(), w.app()));
        ASSERT_TRUE(now);
        EXPECT_EQ((*now)["role"], "owner");
        EXPECT_EQ((*now)["allowed_apps"], json({"crm", "erp"}));
    }
}

TEST(RefreshUser, NeedsAToken) {
    SessionWorld w;
    auto r = as_json(refresh_user(w.client(), w.dual(), w.app()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not authenticated");
    EXPECT_TRUE(w.backend.requests().empty());
}

// A sign-out that lands while the current user is read leaves nobody to
// answer for: the refresh says so and writes nothing back.
TEST(RefreshUser, ASignOutMeanwhileAnswersNotAuthenticated) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    w.backend.route("GET", "/current-user", [&](const test::BackendCall&, test::FakeResponder& res) {
        EXPECT_TRUE(sign_out(w.client(), w.dual(), w.app(), {}));
        test::send_json(res, 200, {{"result", {{"_id", "0000000000000000000000b1"}, {"ui", {{"theme", "sepia"}}}}}});
    });
    auto r = as_json(refresh_user(w.client(), w.dual(), w.app()));
    ASSERT_FALSE(r) << r->dump();
    EXPECT_EQ(r.error(), "not authenticated");
    json disk = w.on_disk();
    EXPECT_FALSE(disk.contains("username")) << disk.dump();
    EXPECT_FALSE(disk.contains("ui_theme")) << disk.dump();
}

TEST(RefreshUser, RootWithoutCompaniesGetsTheDataUnitSearch) {
    SessionWorld w;
    ASSERT_TRUE(w.login_ana());
    EXPECT_EQ(w.backend.requests_to("GET", "/me/tenants").size(), 0u);
    auto searches = w.backend.requests_to("GET", "/searches-data-units");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].query, "qty_docs_page=200");
    auto r = as_json(refresh_user(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["role"], "root");
    EXPECT_EQ((*r)["accessible_tenants"].size(), 2u);
    EXPECT_EQ((*r)["accessible_tenants"][0]["role"], "owner");
    EXPECT_FALSE(r->contains("allowed_apps"));
    EXPECT_EQ(w.backend.requests_to("GET", "/data-units/0000000000000000000000a1").size(), 0u);
}

TEST(FetchAllowedApps, PercentEncodesTheCompanyIdInThePath) {
    SessionWorld w;
    std::vector<TenantSummary> tenants{{"a/b?c", "X", "x_db", "member", false, false, false}};
    auto apps = fetch_allowed_apps(w.client(), false, "x_db", tenants);
    EXPECT_TRUE(apps.failure);
    auto all = w.backend.requests();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].target, "/data-units/a%2Fb%3Fc");
}

TEST(MoveToTenant, MovesTheSessionThroughTheSessionEndpoint) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    auto bia_token = *w.client().token();
    StderrCapture err;
    auto r = as_json(move_to_tenant("beta_db", w.client(), w.dual(), w.app()));
    std::string log = err.take();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["database"], "beta_db");
    EXPECT_EQ((*r)["role"], "member");
    EXPECT_FALSE(r->contains("allowed_apps"));
    auto posts = w.backend.requests_to("POST", "/me/session");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Authorization"), "Bearer " + bia_token);
    EXPECT_EQ(json::parse(posts[0].body), (json{{"data_unit_name", "beta_db"}}));
    EXPECT_EQ(w.acting_as()->database, "beta_db");
    json disk = w.on_disk();
    EXPECT_EQ(disk["database"], "beta_db");
    EXPECT_EQ(disk["role"], "member");
    EXPECT_FALSE(disk.contains("allowed_apps"));
    EXPECT_EQ(disk["username"], "bia");
    EXPECT_NE(log.find("[switch_tenant] POST /me/session db=beta_db"), std::string::npos);
    EXPECT_NE(log.find("[switch_tenant] OK -> beta_db"), std::string::npos);
    EXPECT_EQ(log.find(*w.client().token() + "\""), std::string::npos);

    w.restart();
    EXPECT_EQ(w.acting_as()->database, "beta_db");
}

TEST(MoveToTenant, CentralDatabaseAndRefusedSessionGoThroughTheCachedPassword) {
    SessionWorld w;
    ASSERT_TRUE(w.login_ana());
    auto r = as_json(move_to_tenant("kelo_data", w.client(), w.dual(), w.app()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(w.backend.requests_to("POST", "/me/session").size(), 0u);
    EXPECT_EQ(w.acting_as()->database, "kelo_data");

    // "Kelo_data" is an ordinary name; a 401 there falls back to the re-login.
    w.backend.answer("POST", "/me/session", 401, R"({"detail":"expired"})");
    StderrCapture err;
    auto again = as_json(move_to_tenant("beta_db", w.client(), w.dual(), w.app()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(err.take().find("[switch_tenant] /me/session: 401 "), std::string::npos);
    EXPECT_EQ(w.acting_as()->database, "beta_db");
}

TEST(MoveToTenant, FailuresChangeNothing) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    auto token = *w.client().token();
    auto before = w.on_disk();

    auto forbidden = as_json(move_to_tenant("gamma_db", w.client(), w.dual(), w.app()));
    ASSERT_FALSE(forbidden);
    EXPECT_TRUE(forbidden.error().starts_with("403 ")) << forbidden.error();
    EXPECT_EQ(w.backend.requests_to("POST", "/login").size(), 1u);  // no re-login after a 403

    w.backend.answer("POST", "/me/session", 200, R"({"result":{"token":"x"},"access_token":false})");
    auto no_token = as_json(move_to_tenant("beta_db", w.client(), w.dual(), w.app()));
    ASSERT_FALSE(no_token);
    EXPECT_EQ(
        no_token.error(),
        R"(Switch sem access_token. Body: {"access_token":"[credencial omitida]","result":{"token":"[credencial omitida]"}})");

    ASSERT_TRUE(w.creds().remove(kPasswordService, "bia"));
    auto needs = as_json(move_to_tenant("kelo_data", w.client(), w.dual(), w.app()));
    ASSERT_FALSE(needs);
    EXPECT_EQ(needs.error(), "needs-password");

    EXPECT_EQ(w.client().token(), token);
    EXPECT_EQ(w.on_disk(), before);

    auto store = open_session_store(w.app()).value();
    store->remove("username");
    EXPECT_EQ(as_json(move_to_tenant("beta_db", w.client(), w.dual(), w.app())).error(), "not authenticated");
}

// A tenant switch racing with refreshes and theme changes: every save is the
// whole file, and the company data always belongs to the stored database.
TEST(SessionFileRace, ConcurrentCommandsNeverMixTwoCompanies) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 6; ++i) {
            auto r = as_json(move_to_tenant(i % 2 ? "acme_db" : "beta_db", w.client(), w.dual(), w.app()));
            EXPECT_TRUE(r) << r.error();
        }
        stop = true;
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                auto r = as_json(refresh_user(w.client(), w.dual(), w.app()));
                EXPECT_TRUE(r) << r.error();
            }
        });
    threads.emplace_back([&] {
        while (!stop) EXPECT_TRUE(keep_ui_theme("dark", w.dual(), w.app()));
    });
    for (auto& th : threads) th.join();

    json disk = w.on_disk();
    ASSERT_TRUE(disk.is_object()) << w.raw_file();
    EXPECT_EQ(disk["database"], "acme_db");
    EXPECT_EQ(disk["role"], "owner");
    EXPECT_EQ(disk["allowed_apps"], json({"crm", "erp"}));
    EXPECT_EQ(disk["username"], "bia");
    EXPECT_EQ(disk["ui_theme"], "dark");
    EXPECT_TRUE(disk.contains("accessible_tenants"));
    EXPECT_TRUE(disk.contains("api_url"));
    EXPECT_EQ(w.acting_as()->database, "acme_db");
}

}  // namespace
}  // namespace kelo::session
