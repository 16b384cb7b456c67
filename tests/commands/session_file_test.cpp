// session.json across restarts: the start-up restore, files of older
// versions, damaged files and the readers of the current identity.
#include <gtest/gtest.h>

#include "commands/auth.h"
#include "commands/identity.h"
#include "fakes/page_answer.h"
#include "fakes/session_world.h"
#include "json/json.h"
#include "session/backend.h"

namespace kelo::commands {
namespace {

using namespace kelo::session;

using nlohmann::json;
using test::SessionWorld;

// Logs in for a real token, then rewrites the disk state as if the token had only ever been in the
// file. The restart has to take it from there, put it in the credential store and erase the file's
// copy.
TEST(RestoreSession, OldFileTokenMovesToTheCredentialStore) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    auto token = *w.client().token();
    // The file as an older version wrote it: the token under "jwt".
    json old = w.on_disk();
    old["jwt"] = token;
    // Without this removal the restart could find the token in the credential store, and the test
    // would pass with nothing read from the file.
    ASSERT_TRUE(w.creds().remove(kTokenService, kPrimaryTokenAccount));
    w.write_file(old.dump());

    w.restart();
    EXPECT_EQ(w.client().token(), token);
    EXPECT_FALSE(w.on_disk().contains("jwt"));
    // Looks for the token inside the entry rather than comparing the two, so the entry may hold
    // more than the bare token.
    EXPECT_NE(w.creds().get(kTokenService, kPrimaryTokenAccount).value()->find(token), std::string::npos);
    EXPECT_EQ(stored_primary_jwt(w.app()), token);
    auto s = kelo::test::page_answer(check_auth(w.client(), w.app()));
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["username"], "bia");
}

TEST(RestoreSession, OldFileTokenStaysUsableWithoutACredentialStore) {
    SessionWorld w(platform::make_memory_credential_store(false));
    w.write_file(R"({"jwt":"tok-legacy","api_url":"http://127.0.0.1:9","username":"bia"})");
    w.restart();
    EXPECT_EQ(w.client().token(), "tok-legacy");
    EXPECT_EQ(w.client().base_url(), "http://127.0.0.1:9");
    // Left where it was rather than lost; nothing new is written there.
    EXPECT_EQ(w.on_disk()["jwt"], "tok-legacy");
    EXPECT_EQ(stored_primary_jwt(w.app()), "tok-legacy");
    // Here the file has the only lasting copy, so logout has to erase it there too.
    ASSERT_TRUE(logout(w.client(), w.dual(), w.app()));
    EXPECT_FALSE(w.on_disk().contains("jwt"));
}

TEST(RestoreSession, StoredBaseUrlPassesTheCheckOfANewOne) {
    // https is kept for a remote host, plain http only for this machine. "127.0.0.1.evil.example"
    // begins like the loopback address but is another host, so comparing prefixes would wrongly
    // keep it.
    struct Case {
        const char* url;
        bool kept;
    } cases[] = {
        {"https://erp.example.com", true}, {"http://localhost:8080", true},          {"http://erp.example.com", false},
        {"ftp://erp.example.com", false},  {"http://127.0.0.1.evil.example", false}, {"", false},
    };
    for (const auto& c : cases) {
        SessionWorld w;
        w.write_file(json{{"api_url", c.url}, {"username", "bia"}}.dump());
        // Capture starts before the restart because the refusal is written while the session is
        // being restored.
        test::StderrCapture err;
        w.restart();
        EXPECT_EQ(w.client().base_url(), c.kept ? c.url : w.backend.base_url()) << c.url;
        if (!c.kept) {
            EXPECT_NE(err.take().find("recusado"), std::string::npos) << c.url;
        }
    }
}

TEST(RestoreSession, OnlyATokenGivesTheDefaults) {
    SessionWorld w;
    w.write_file(R"({"jwt":"tok-x","api_url":12})");
    w.restart();
    EXPECT_EQ(w.client().base_url(), w.backend.base_url());  // a number is ignored
    auto s = load_session(w.client(), w.app());
    ASSERT_TRUE(s && *s);
    // The escaped bytes are the UTF-8 dash that stands for an unknown database. The seventh member
    // is also empty, yet the JSON below has no key for it, while user_id and ui_theme appear as
    // null.
    EXPECT_EQ(**s, (SessionInfo{"usuario", "\xE2\x80\x94", std::nullopt, std::nullopt, {}, "member", std::nullopt}));
    EXPECT_EQ(
        kelo::json::to_ordered(**s).dump(),
        R"({"username":"usuario","database":"—","user_id":null,"ui_theme":null,"accessible_tenants":[],"role":"member"})");
}

TEST(RestoreSession, DamagedFileOpensSignedOutAndIsKeptAsBad) {
    SessionWorld w;
    // The text stops inside the jwt string, so it does not parse and not even the readable
    // username may be used.
    const std::string damaged = R"({"username":"bia", "jwt": "tok-)";
    w.write_file(damaged);
    w.restart();
    EXPECT_FALSE(w.client().is_authenticated());
    EXPECT_TRUE(kelo::test::page_answer(check_auth(w.client(), w.app()))->is_null());

    // This login writes a new session file, so the damaged text survives only if it was set aside
    // first.
    ASSERT_TRUE(w.login_bia());
    auto bad = w.file();
    bad += ".bad";
    ASSERT_TRUE(std::filesystem::exists(bad));
    std::ifstream in(bad);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, damaged);
    EXPECT_EQ(w.on_disk()["username"], "bia");
}

TEST(LoadSession, RoleFollowsTheStoredCompanies) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    auto store = open_session_store(w.app()).value();
    // Owner of a company it is not working in: member here, written back.
    store->set("database", "beta_db");
    auto s = load_session(w.client(), w.app());
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->role, "member");
    EXPECT_EQ(w.on_disk()["role"], "member");
    store->set("database", "acme_db");
    // Back in acme_db the role is "owner" again, although "member" was just written to the file:
    // the role is worked out from the companies, not read back.
    EXPECT_EQ((*load_session(w.client(), w.app()))->role, "owner");
}

TEST(SessionReaders, UserIdAndPrimaryTokenOfTheIdentityInUse) {
    SessionWorld w;
    EXPECT_EQ(current_user_id(w.app()), std::nullopt);
    EXPECT_EQ(stored_primary_jwt(w.app()), std::nullopt);
    ASSERT_TRUE(w.login_ana());
    auto root_token = *w.client().token();
    EXPECT_EQ(current_user_id(w.app()), test::SessionBackend::kAnaId);
    // Bia now acts on top of Ana's login. The user id follows the acting identity, while the
    // primary token stays Ana's.
    ASSERT_TRUE(dual_login("bia", "segredo-bia", "acme_db", w.client(), w.dual(), w.app()));
    EXPECT_EQ(current_user_id(w.app()), test::SessionBackend::kBiaId);
    EXPECT_EQ(stored_primary_jwt(w.app()), root_token);
}

}  // namespace
}  // namespace kelo::commands
