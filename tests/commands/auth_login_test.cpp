// Sign-in, the session check, the theme, sign-out and the silent
// re-authentication of the primary identity, against the fake back end.
#include <gtest/gtest.h>

#include "commands/auth.h"
#include "fakes/page_answer.h"
#include "fakes/session_world.h"
#include "session/backend.h"

namespace kelo::commands {
namespace {

using namespace kelo::session;

using nlohmann::json;
using test::SessionWorld;
using test::StderrCapture;

// The exact text of the answer, so key order matters as well as values. The top-level role "owner"
// equals that of the acme_db entry, the tenant signed in to, not the "member" of beta_db.
const char* kBiaSession =
    R"({"username":"bia","database":"acme_db","user_id":"bbbbbbbbbbbbbbbbbbbbbbb2","ui_theme":"dark",)"
    R"("accessible_tenants":[{"id":"0000000000000000000000a1","name":"Acme Ltda","database_name":"acme_db",)"
    R"("role":"owner","suspended":false,"blocked":false,"archived":false},)"
    R"({"id":"0000000000000000000000b2","name":"Beta SA","database_name":"beta_db","role":"member",)"
    R"("suspended":false,"blocked":false,"archived":false}],"role":"owner","allowed_apps":["crm","erp"]})";

TEST(Login, SignsInStoresTheSessionAndKeepsSecretsOutOfFileAndLog) {
    SessionWorld w;
    // Capturing starts before the sign-in and is taken right after it, so the log holds only what
    // the sign-in wrote.
    StderrCapture err;
    auto r = w.login_bia();
    std::string log = err.take();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), kBiaSession);

    auto token = w.fake.last_token();
    EXPECT_EQ(w.client().token(), token);
    EXPECT_EQ(w.acting_as()->username, "bia");
    // The token lives in the credential store, the password in its cache;
    // the file holds the eight other keys and neither secret.
    auto stored = w.creds().get(kTokenService, kPrimaryTokenAccount);
    // Two levels are checked: the store could be read, and it holds an entry. The entry is then
    // searched for the token, not compared with it.
    ASSERT_TRUE(stored && *stored);
    EXPECT_NE((*stored)->find(token), std::string::npos);
    EXPECT_EQ(w.creds().get(kPasswordService, "bia").value(), "segredo-bia");
    json disk = w.on_disk();
    std::vector<std::string> names;
    for (auto& [k, _] : disk.items()) names.push_back(k);
    // Iterating a json object gives its keys in sorted order, so the expected names are listed
    // alphabetically.
    EXPECT_EQ(names, (std::vector<std::string>{"accessible_tenants", "allowed_apps", "api_url", "database", "role",
                                               "ui_theme", "user_id", "username"}));
    EXPECT_EQ(disk["api_url"], w.backend.base_url());
    EXPECT_EQ(disk["role"], "owner");
    EXPECT_EQ(w.raw_file().find(token), std::string::npos);
    EXPECT_EQ(w.raw_file().find("segredo-bia"), std::string::npos);

    EXPECT_NE(log.find("[login] POST /login user=bia db=acme_db"), std::string::npos) << log;
    // Only the length of the token is logged, which is enough to see that one arrived.
    EXPECT_NE(log.find("[login] OK token len=" + std::to_string(token.size())), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find("segredo-bia"), std::string::npos) << log;

    // The session survives a restart.
    w.restart();
    // The file does not hold the token, so after a restart it can only have come back from the
    // credential store.
    EXPECT_EQ(w.client().token(), token);
    auto again = kelo::test::page_answer(check_auth(w.client(), w.app()));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->dump(), kBiaSession);
}

TEST(Login, WrongPasswordChangesNothing) {
    SessionWorld w;
    StderrCapture err;
    auto r = w.login("bia", "errada", "acme_db");
    std::string log = err.take();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("401 ")) << r.error();
    EXPECT_NE(log.find("[login] FAIL HTTP/parse: 401 "), std::string::npos) << log;
    EXPECT_EQ(log.find("errada"), std::string::npos);
    EXPECT_FALSE(w.client().is_authenticated());
    // Nothing may be written before the back end accepts the password: no file, no cached
    // password, no token in the client.
    EXPECT_FALSE(std::filesystem::exists(w.file()));
    EXPECT_EQ(w.creds().get(kPasswordService, "bia").value(), std::nullopt);
}

TEST(Login, AnswerWithoutTokenIsQuotedRedactedAndCut) {
    SessionWorld w;
    // A credential the back end should not have sent, and a two-byte
    // character on bytes 400 and 401 of the answer's JSON text.
    std::string filler(354, 'x');
    // Once the credential is replaced by the 20-character notice, 45 bytes stand before the
    // filler. 45 + 354 = 399, so the two bytes of this é are numbers 400 and 401.
    filler += "\xC3\xA9" + std::string(100, 'z');
    w.backend.answer("POST", "/login", 200, json{{"refresh_token", "rt-secret"}, {"z", filler}}.dump());
    StderrCapture err;
    auto r = w.login_bia();
    std::string log = err.take();
    ASSERT_FALSE(r);
    const std::string prefix = "Login response sem access_token. Body: ";
    ASSERT_TRUE(r.error().starts_with(prefix)) << r.error();
    std::string body = r.error().substr(prefix.size());
    // A cut at 400 bytes would split the é, so it moves back to 399. This also shows the order of
    // steps: cutting before redacting would have given another length.
    EXPECT_EQ(body.size(), 399u);
    EXPECT_TRUE(body.starts_with(R"({"refresh_token":"[credencial omitida]","z":"xxx)")) << body;
    EXPECT_EQ(body.find("\xC3"), std::string::npos);  // cut before the split character
    EXPECT_EQ(log.find("rt-secret"), std::string::npos);
    // The log line quotes the same redacted and shortened body as the error.
    EXPECT_NE(log.find("[login] FAIL no access_token in response. Body: " + body), std::string::npos);
    EXPECT_FALSE(w.client().is_authenticated());
}

TEST(Login, PasswordIsNeverSentToAPlainHttpServer) {
    SessionWorld w;
    // A plain http address that is not loopback: sign-in is refused with a fixed text, and the
    // fake back end sees no request.
    w.client().set_base_url("http://kelo.example.com");
    auto r = w.login_bia();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kInsecureBaseUrl);
    EXPECT_TRUE(w.backend.requests().empty());
    auto reauth = kelo::test::page_answer(silent_reauth(w.client(), w.dual(), w.app()));
    EXPECT_FALSE(reauth);
}

TEST(Login, WorksWithoutACredentialStoreButCachesNothing) {
    // With false the store keeps nothing. Sign-in still works, but the token lives only in the
    // client, and it must not fall back to the session file.
    SessionWorld w(platform::make_memory_credential_store(false));
    auto r = w.login_bia();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(w.client().token(), w.fake.last_token());
    EXPECT_EQ(w.raw_file().find(w.fake.last_token()), std::string::npos);
    EXPECT_EQ(w.raw_file().find("segredo-bia"), std::string::npos);
    auto reauth = kelo::test::page_answer(silent_reauth(w.client(), w.dual(), w.app()));
    ASSERT_FALSE(reauth);
    EXPECT_EQ(reauth.error(), "no-cached-password");
    // The missing cached password shows here as "needs-password", while silent_reauth reports
    // "no-cached-password". Callers must tell the two codes apart.
    auto sw = kelo::test::page_answer(switch_tenant("kelo_data", w.client(), w.dual(), w.app()));
    ASSERT_FALSE(sw);
    EXPECT_EQ(sw.error(), "needs-password");
}

TEST(Login, UserWithoutIdThemeOrRestrictionDeletesThoseKeys) {
    SessionWorld w;
    // This first sign-in writes all the keys, so their absence afterwards proves that they were
    // deleted and not just never written.
    ASSERT_TRUE(w.login_bia());
    w.backend.answer("GET", "/current-user", 200, R"({"result":{"is_root":false}})");
    w.backend.answer(
        "GET", "/me/tenants", 200,
        R"({"docs":[{"data_unit_name":"beta_db","name":"Beta SA","data_unit_id":"0000000000000000000000b2","role":"owner"}]})");
    auto r = w.login("caio", "segredo-caio", "beta_db");
    ASSERT_TRUE(r) << r.error();
    // The answer and the file differ: the answer keeps user_id and ui_theme as null and drops only
    // allowed_apps, while the file loses all three keys.
    EXPECT_TRUE((*r)["user_id"].is_null());
    EXPECT_TRUE((*r)["ui_theme"].is_null());
    EXPECT_FALSE(r->contains("allowed_apps"));
    json disk = w.on_disk();
    EXPECT_FALSE(disk.contains("user_id"));
    EXPECT_FALSE(disk.contains("ui_theme"));
    EXPECT_FALSE(disk.contains("allowed_apps"));
    EXPECT_EQ(disk["username"], "caio");
}

TEST(CheckAuth, NullWithoutTokenEvenWithAFullFile) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    // Clears only the token in the client; the session file stays full. The null answer shows that
    // the file alone does not count as signed in.
    w.client().clear_token();
    auto r = kelo::test::page_answer(check_auth(w.client(), w.app()));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
}

TEST(CheckAuth, StoredRootTextGivesNoRootRights) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    // Someone edits the file to claim root.
    auto store = open_session_store(w.app()).value();
    // The edited role is not believed: check_auth answers "owner" and also writes that back to the
    // file.
    store->set("role", "root");
    auto r = kelo::test::page_answer(check_auth(w.client(), w.app()));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["role"], "owner");
    EXPECT_EQ(w.on_disk()["role"], "owner");

    // A root the back end confirmed stays root across a restart.
    ASSERT_TRUE(w.login_ana());
    w.restart();
    auto root = kelo::test::page_answer(check_auth(w.client(), w.app()));
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)["role"], "root");
}

TEST(PersistUiTheme, GoesToTheFile) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    ASSERT_TRUE(persist_ui_theme("solar", w.dual(), w.app()));
    EXPECT_EQ(w.on_disk()["ui_theme"], "solar");
    // No new sign-in is needed: the next session check already returns the stored theme.
    EXPECT_EQ((*kelo::test::page_answer(check_auth(w.client(), w.app())))["ui_theme"], "solar");
}

TEST(Logout, ForgetsEverythingButTheBaseUrl) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    int hook_runs = 0;
    auto hooks = std::make_shared<SignOutHooks>();
    hooks->add([&] { ++hook_runs; });
    // The hooks must be registered with the app before logout runs, since logout is handed only
    // the app and finds them there.
    w.app().manage(hooks);
    // An entry for another user, to show that logout removes only the password of the user signing
    // out.
    ASSERT_TRUE(w.creds().set(kPasswordService, "other", "kept"));

    auto r = kelo::test::page_answer(logout(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(hook_runs, 1);
    EXPECT_FALSE(w.client().is_authenticated());
    // Only the base URL remains, so the client still points to the same server after the restart
    // below.
    EXPECT_EQ(w.on_disk(), (json{{"api_url", w.backend.base_url()}}));
    EXPECT_EQ(w.creds().get(kPasswordService, "bia").value(), std::nullopt);
    EXPECT_EQ(w.creds().get(kPasswordService, "other").value(), "kept");
    EXPECT_EQ(w.creds().get(kTokenService, kPrimaryTokenAccount).value(), std::nullopt);
    EXPECT_TRUE(kelo::test::page_answer(check_auth(w.client(), w.app()))->is_null());

    // Signed out already: still fine.
    EXPECT_TRUE(logout(w.client(), w.dual(), w.app()));
    w.restart();
    EXPECT_FALSE(w.client().is_authenticated());
    EXPECT_EQ(w.client().base_url(), w.backend.base_url());
}

TEST(SilentReauth, RenewsTheTokenWithTheCachedPasswordOnly) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    auto before = w.on_disk();
    auto old_token = *w.client().token();
    // The old token stops working at the back end while the cached password stays valid, which is
    // the state that re-authentication is for.
    w.fake.revoke_all_tokens();

    StderrCapture err;
    auto r = kelo::test::page_answer(silent_reauth(w.client(), w.dual(), w.app()));
    std::string log = err.take();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_NE(*w.client().token(), old_token);
    EXPECT_EQ(w.acting_as()->username, "bia");
    // The token is not part of the file, so renewing it must leave the file exactly as it was.
    EXPECT_EQ(w.on_disk(), before);
    // The new token has to replace the stored one too, or a restart would bring back the revoked
    // token.
    EXPECT_NE(w.creds().get(kTokenService, kPrimaryTokenAccount).value()->find(*w.client().token()), std::string::npos);
    EXPECT_NE(log.find("[silent_reauth] POST /login user=bia db=acme_db"), std::string::npos);
    EXPECT_EQ(log.find("segredo-bia"), std::string::npos);
    auto sent = w.backend.requests_to("POST", "/login").back().body;
    // Username and database come from the session file and the password from the credential store.
    // They are sent as a form, not as JSON.
    EXPECT_EQ(sent, "username=bia&password=segredo-bia&database_name=acme_db");
}

TEST(SilentReauth, FailsWithItsCodes) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    auto store = open_session_store(w.app()).value();

    // A username that is not text counts as missing, just like the absent database below.
    store->set("username", 5);
    EXPECT_EQ(silent_reauth(w.client(), w.dual(), w.app()).error(), "not-authenticated");
    store->set("username", "bia");
    store->remove("database");
    EXPECT_EQ(silent_reauth(w.client(), w.dual(), w.app()).error(), "not-authenticated");
    store->set("database", "acme_db");

    // The login itself succeeds, but 7 is not a string and so is not accepted as a token.
    w.backend.answer("POST", "/login", 200, R"({"result":{"access_token":7}})");
    StderrCapture err;
    EXPECT_EQ(silent_reauth(w.client(), w.dual(), w.app()).error(), "no-access-token");
    EXPECT_NE(err.take().find("[silent_reauth] FAIL no access_token in response"), std::string::npos);

    // Comes last because the "no-access-token" step above still needs the cached password to reach
    // the back end.
    ASSERT_TRUE(w.creds().remove(kPasswordService, "bia"));
    auto logins = w.backend.requests_to("POST", "/login").size();
    EXPECT_EQ(silent_reauth(w.client(), w.dual(), w.app()).error(), "no-cached-password");
    // The unchanged count shows that without a password no login request is sent.
    EXPECT_EQ(w.backend.requests_to("POST", "/login").size(), logins);
}

TEST(SignIn, TokenIsTakenFromResultFirst) {
    EXPECT_EQ(access_token_of(json::parse(R"({"result":{"access_token":"a"},"access_token":"b"})")), "a");
    // A value of the wrong type inside result does not end the search: the top-level token is used
    // instead.
    EXPECT_EQ(access_token_of(json::parse(R"({"result":{"access_token":1},"access_token":"b"})")), "b");
    EXPECT_EQ(access_token_of(json::parse(R"({"access_token":null})")), std::nullopt);
    // An array has no keys, so the reader must return nothing rather than throw.
    EXPECT_EQ(access_token_of(json::parse(R"(["access_token"])")), std::nullopt);
}

}  // namespace
}  // namespace kelo::commands
