// The identity commands: the paired sign-in, the identity switch,
// impersonation and re-establishing the second identity.
#include <gtest/gtest.h>

#include "commands/auth.h"
#include "commands/identity.h"
#include "fakes/page_answer.h"
#include "fakes/session_world.h"
#include "session/backend.h"
#include "session/reauth.h"

namespace kelo::commands {
namespace {

using namespace kelo::session;

using nlohmann::json;
using test::SessionBackend;
using test::SessionWorld;
using test::StderrCapture;

// Compares as text, so the expected strings pin the order of the keys as well as their values.
std::string status_of(DualState& d) { return kelo::test::page_answer(identity_status(d))->dump(); }

TEST(DualLogin, PairsAMemberWithARootAndSwitchesBothWays) {
    SessionWorld w;
    ASSERT_TRUE(w.login_ana());
    // Copied before the pairing replaces the client's token. The comparison after the first switch
    // proves that going back to ana brings back this same token rather than a newly issued one.
    auto root_token = *w.client().token();
    // Snapshot taken while ana is alone. Comparing it after the pairing shows that bia's sign-in
    // wrote nothing to the session file.
    auto file_before = w.on_disk();

    StderrCapture err;
    auto r = kelo::test::page_answer(dual_login("bia", "segredo-bia", "acme_db", w.client(), w.dual(), w.app()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(err.take().find("[dual] secundária ativa: bia (owner)"), std::string::npos);
    EXPECT_EQ((*r)["username"], "bia");
    EXPECT_EQ(w.acting_as()->username, "bia");
    EXPECT_EQ(status_of(w.dual()), R"({"has_secondary":true,"secondary_active":true,"impersonated":false})");
    EXPECT_EQ(w.on_disk(), file_before);
    // The outer value() says the credential lookup itself worked; the nullopt inside it says no
    // password is held under bia's name.
    EXPECT_EQ(w.creds().get(kPasswordService, "bia").value(), std::nullopt);  // kept in memory only
    // check_auth gets no DualState, yet it has to answer with the secondary while that one is
    // active, so it must learn the acting identity through the app.
    EXPECT_EQ((*kelo::test::page_answer(check_auth(w.client(), w.app())))["username"], "bia");

    // switch_identity takes no target, it toggles. The secondary is active after dual_login, so
    // the first call leads to ana and the second one back to bia.
    auto to_primary = kelo::test::page_answer(switch_identity(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(to_primary) << to_primary.error();
    EXPECT_EQ((*to_primary)["username"], "ana");
    EXPECT_EQ((*to_primary)["role"], "root");
    EXPECT_EQ(w.client().token(), root_token);
    EXPECT_EQ(status_of(w.dual()), R"({"has_secondary":true,"secondary_active":false,"impersonated":false})");

    auto to_secondary = kelo::test::page_answer(switch_identity(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(to_secondary);
    EXPECT_EQ((*to_secondary)["username"], "bia");
    EXPECT_EQ(w.acting_as()->username, "bia");

    // The pair from the start of the test still stands, so a third identity is refused instead of
    // replacing bia.
    EXPECT_EQ(dual_login("caio", "segredo-caio", "beta_db", w.client(), w.dual(), w.app()).error(),
              "dual-already-paired");
}

TEST(DualLogin, RefusalsLeaveTokenAndStateAlone) {
    SessionWorld w;
    // With nobody signed in there is no primary to pair with. The refusal comes before the
    // network, which is why the request list must still be empty.
    EXPECT_EQ(dual_login("bia", "segredo-bia", "acme_db", w.client(), w.dual(), w.app()).error(), "not authenticated");
    EXPECT_TRUE(w.backend.requests().empty());

    ASSERT_TRUE(w.login_bia());
    auto token = *w.client().token();
    // A pair joins a root with a member, and here both would be of the same kind.
    EXPECT_EQ(dual_login("caio", "segredo-caio", "beta_db", w.client(), w.dual(), w.app()).error(), "dual-same-kind");
    // This pair would be acceptable by kind, so the attempt reaches the sign-in and fails on the
    // password. The error starts with the HTTP status, and the check stops at that prefix to stay
    // independent of the server's wording.
    auto wrong = kelo::test::page_answer(dual_login("ana", "errada", "acme_db", w.client(), w.dual(), w.app()));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().starts_with("401 ")) << wrong.error();
    EXPECT_EQ(w.client().token(), token);
    EXPECT_FALSE(w.dual().secondary_present());
    // The failed sign-in left no half-made pair behind, so there is nothing to toggle to, and this
    // refusal must keep the token too.
    EXPECT_EQ(switch_identity(w.client(), w.dual(), w.app()).error(), "dual-no-secondary");
    EXPECT_EQ(w.client().token(), token);
}

TEST(SwitchIdentity, WithoutTheStoredPrimaryTokenNothingSwitches) {
    SessionWorld w;
    ASSERT_TRUE(w.login_bia());
    ASSERT_TRUE(dual_login("ana", "segredo-ana", "acme_db", w.client(), w.dual(), w.app()));
    // dual_login has already made ana the acting identity, so the client's token is hers by now,
    // not bia's.
    auto ana_token = *w.client().token();
    // The primary's token is gone (the credential store was emptied and this
    // is a new process).
    ASSERT_TRUE(w.creds().remove(kTokenService, kPrimaryTokenAccount));
    // A state of its own plays the restarted process: it knows the secondary but was never given
    // the primary's token, and the credential store no longer has it either.
    DualState fresh;
    // The first argument is the primary's role, bia being an owner. The closing false marks a
    // password sign-in; the impersonation tests pass true there.
    ASSERT_TRUE(fresh.pair_secondary("owner", SecondaryIdentity{ana_token, *w.dual().active_session(), "", false}));
    auto r = kelo::test::page_answer(switch_identity(w.client(), fresh, w.app()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not authenticated");
    // The state and the client's token have to agree after the failure. If one moved without the
    // other, requests would go out under a different identity from the one the page shows.
    EXPECT_TRUE(fresh.secondary_active());
    EXPECT_EQ(w.client().token(), ana_token);
}

TEST(SecondaryIdentity, SignInTenantSwitchAndTheThemeBelongToTheActiveOne) {
    SessionWorld w;
    ASSERT_TRUE(w.login_ana());
    ASSERT_TRUE(dual_login("bia", "segredo-bia", "acme_db", w.client(), w.dual(), w.app()));
    // Taken after the pairing, so the later comparison covers the new sign-in, the tenant switch,
    // the silent renewal, the theme and the refresh together.
    auto file_before = w.on_disk();
    StderrCapture err;

    // login re-signs the paired identity with its own name and the typed password.
    auto relog = w.login("ignored-name", "segredo-bia", "beta_db");
    ASSERT_TRUE(relog) << relog.error();
    EXPECT_EQ((*relog)["username"], "bia");
    EXPECT_EQ((*relog)["database"], "beta_db");
    EXPECT_EQ(w.acting_as()->database, "beta_db");

    // No password is passed here, so bia's session in the other company has to come from what the
    // pairing already holds.
    auto sw = kelo::test::page_answer(switch_tenant("acme_db", w.client(), w.dual(), w.app()));
    ASSERT_TRUE(sw) << sw.error();
    EXPECT_EQ((*sw)["database"], "acme_db");
    EXPECT_EQ(w.acting_as()->username, "bia");
    // The renewal must follow the active identity. Renewing the primary instead would put ana back
    // as the acting user without the page having asked for a switch.
    ASSERT_TRUE(silent_reauth(w.client(), w.dual(), w.app()));
    EXPECT_EQ(w.acting_as()->username, "bia");

    // Set while bia is active, so it must stay out of the session file and must not show up once
    // ana is back; both are checked below.
    ASSERT_TRUE(persist_ui_theme("neon", w.dual(), w.app()));
    auto refreshed = kelo::test::page_answer(refresh_current_user(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(refreshed);
    EXPECT_EQ((*refreshed)["username"], "bia");
    EXPECT_EQ(w.on_disk(), file_before);
    // The capture began before the new sign-in, so none of the steps since then may have logged
    // itself as an ordinary login.
    EXPECT_EQ(err.take().find("[login]"), std::string::npos);

    // Back on the primary, everything is the root's again.
    ASSERT_TRUE(switch_identity(w.client(), w.dual(), w.app()));
    // Reading "neon" here would mean that bia's theme had leaked into the primary's session.
    EXPECT_EQ((*kelo::test::page_answer(check_auth(w.client(), w.app())))["ui_theme"], "light");
    // The same call as before now reaches the file, because the primary is the active identity.
    ASSERT_TRUE(persist_ui_theme("paper", w.dual(), w.app()));
    EXPECT_EQ(w.on_disk()["ui_theme"], "paper");
    // Signing in while the primary is active renews the primary and keeps the pair: bia is still
    // there, just inactive.
    auto primary = w.login_ana();
    ASSERT_TRUE(primary);
    EXPECT_EQ(w.acting_as()->username, "ana");
    EXPECT_EQ(status_of(w.dual()), R"({"has_secondary":true,"secondary_active":false,"impersonated":false})");

    // Logging out from the primary drops the secondary along with it, so no paired identity
    // outlives the session.
    ASSERT_TRUE(logout(w.client(), w.dual(), w.app()));
    EXPECT_FALSE(w.dual().secondary_present());
}

TEST(Impersonation, RootOpensAndEndsASessionInAnotherName) {
    SessionWorld w;
    ASSERT_TRUE(w.login_ana());
    auto root_token = *w.client().token();
    auto file_before = w.on_disk();

    StderrCapture err;
    auto r = kelo::test::page_answer(
        impersonate_user(SessionBackend::kBiaId, "bia", "acme_db", w.client(), w.dual(), w.app()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(err.take().find("[dual] sessão em nome de bia (owner)"), std::string::npos);
    EXPECT_EQ((*r)["user_id"], SessionBackend::kBiaId);
    // The target's id travels in the path and the company in the body. The name given to the
    // command is not part of the body, as the exact comparison below shows.
    auto sent = w.backend.requests_to("POST", std::string("/admin/users/") + SessionBackend::kBiaId + "/impersonate");
    ASSERT_EQ(sent.size(), 1u);
    // The request has to carry the root's token, so it must go out before the client takes over
    // the impersonated one.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + root_token);
    EXPECT_EQ(json::parse(sent[0].body), (json{{"database_name", "acme_db"}}));
    EXPECT_TRUE(w.acting_as()->impersonated);
    EXPECT_EQ(status_of(w.dual()), R"({"has_secondary":true,"secondary_active":true,"impersonated":true})");

    // A tenant switch during the impersonation re-impersonates into the new company.
    auto sw = kelo::test::page_answer(switch_tenant("beta_db", w.client(), w.dual(), w.app()));
    ASSERT_TRUE(sw) << sw.error();
    EXPECT_EQ((*sw)["database"], "beta_db");
    // Still bia after the change of company: the switch must not fall back to the root's own
    // identity.
    EXPECT_EQ(w.acting_as()->username, "bia");
    EXPECT_EQ(w.acting_as()->database, "beta_db");

    auto ended = kelo::test::page_answer(end_impersonation(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ((*ended)["username"], "ana");
    // Ending restores the token that was held before the impersonation, without a new sign-in.
    EXPECT_EQ(w.client().token(), root_token);
    EXPECT_FALSE(w.dual().secondary_present());
    EXPECT_EQ(w.on_disk(), file_before);
    // The first call removed the secondary, so a second one is refused and does not count as a
    // success.
    EXPECT_EQ(end_impersonation(w.client(), w.dual(), w.app()).error(), "dual-not-impersonated");
}

TEST(Impersonation, RefusalsInTheirOrder) {
    SessionWorld w;
    // The name "x" matches no target on purpose: none of the refusals below depends on it. A
    // success would come back as "ok" and fail the comparison.
    auto call = [&](const std::string& id, const std::string& db) {
        auto r = kelo::test::page_answer(impersonate_user(id, "x", db, w.client(), w.dual(), w.app()));
        return r ? std::string("ok") : r.error();
    };
    EXPECT_EQ(call(SessionBackend::kBiaId, "acme_db"), "not authenticated");
    // An id has to be 24 hex digits: 23 is too short, 25 too long, and the last has the right
    // length with a "g" in it. Nobody is signed in yet, so getting this error also shows that the
    // target is checked before the sign-in.
    for (std::string bad : {std::string(23, 'a'), std::string(25, 'a'), std::string(23, 'a') + "g"})
        EXPECT_EQ(call(bad, "acme_db"), "impersonate-invalid-target") << bad;
    // The company is blank once trimmed. The last three bytes are the em space U+2003, so trimming
    // has to know Unicode spaces and not just ASCII ones.
    EXPECT_EQ(call(SessionBackend::kBiaId, " \t\n\xE2\x80\x83"), "impersonate-invalid-target");

    ASSERT_TRUE(w.login_bia());
    // Hex digits in either case pass the format check, so what refuses this call is bia's role.
    EXPECT_EQ(call("AAAAAAAAAAAAaaaaaaaaaaa1", "acme_db"), "impersonate-needs-root");
    // ana is now the acting user and a root, but she occupies the secondary place that an
    // impersonation would need, hence a different refusal.
    ASSERT_TRUE(dual_login("ana", "segredo-ana", "acme_db", w.client(), w.dual(), w.app()));
    EXPECT_EQ(call(SessionBackend::kCaioId, "acme_db"), "impersonate-root-secondary");

    SessionWorld root;
    ASSERT_TRUE(root.login_ana());
    auto token = *root.client().token();
    auto same = kelo::test::page_answer(
        impersonate_user(SessionBackend::kAnaId, "ana", "acme_db", root.client(), root.dual(), root.app()));
    EXPECT_EQ(same.error(), "dual-same-kind");
    EXPECT_EQ(root.client().token(), token);
    // A 200 without a token counts as a failure and must leave nothing paired. The spaces around
    // the company do not make it an invalid target.
    root.backend.answer("POST", "/admin/users/{id}/impersonate", 200, R"({"result":{}})");
    EXPECT_EQ(
        impersonate_user(SessionBackend::kBiaId, "bia", " acme_db ", root.client(), root.dual(), root.app()).error(),
        "Impersonate response sem access_token");
    EXPECT_FALSE(root.dual().secondary_present());
}

TEST(Impersonation, ReauthNeedsAUsableStoredUserId) {
    SessionWorld w;
    ASSERT_TRUE(w.login_ana());
    // The new user could not be read: the session has no user id.
    w.backend.answer("GET", "/current-user", 503, "indisponível");
    // Opening succeeds although the user could not be read. The gap shows up later: renewing means
    // impersonating again, and that request needs the user's id in its path.
    ASSERT_TRUE(impersonate_user(SessionBackend::kBiaId, "bia", "acme_db", w.client(), w.dual(), w.app()));
    auto token = *w.client().token();
    EXPECT_EQ(silent_reauth(w.client(), w.dual(), w.app()).error(), "impersonation-no-reauth");
    EXPECT_EQ(w.client().token(), token);

    // A stored id that is not an object id never reaches a request path.
    DualState d;
    // Placed in the path unchecked, this id would lead the request to another address. The closing
    // true marks the identity as impersonated.
    SecondaryIdentity odd{"tok-x", {"bia", "acme_db", "../../x", {}, {}, "owner", {}}, "", true};
    ASSERT_TRUE(d.pair_secondary("root", odd));
    // An unchanged count proves that the refusal was decided locally, before a request was made.
    auto before = w.backend.requests().size();
    EXPECT_EQ(session_error_text(reauth_secondary(w.client(), d, w.app(), std::nullopt, std::nullopt).error()),
              "impersonation-no-reauth");
    EXPECT_EQ(w.backend.requests().size(), before);
}

TEST(Impersonation, EndingWithoutTheRootTokenKeepsTheImpersonation) {
    SessionWorld w;
    ASSERT_TRUE(w.login_ana());
    ASSERT_TRUE(impersonate_user(SessionBackend::kBiaId, "bia", "acme_db", w.client(), w.dual(), w.app()));
    // Session and token are copied out while the impersonation is live, so that the fresh state
    // below can be given the same one.
    auto held = *w.dual().active_session();
    auto token = *w.client().token();
    ASSERT_TRUE(w.creds().remove(kTokenService, kPrimaryTokenAccount));
    DualState fresh;  // a process that never had the root token in memory
    ASSERT_TRUE(fresh.set_impersonation("root", SecondaryIdentity{token, held, "", true}));
    auto r = kelo::test::page_answer(end_impersonation(w.client(), fresh, w.app()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not authenticated");
    // Dropping the impersonation here would leave the state with no usable identity, since there
    // is no root token to return to.
    EXPECT_TRUE(fresh.secondary_impersonated());
    EXPECT_EQ(w.client().token(), token);
}

}  // namespace
}  // namespace kelo::commands
