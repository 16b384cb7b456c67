// Whole browser sign-ins against the loopback authority with a stand-in
// browser that follows the authorization address to the listener: success,
// the user's refusal, a wrong state first, no redirect, an idle
// preconnection first and a cancel; then the user's Google client commands.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fstream>

#include "fakes/fake_browser.h"
#include "fakes/oauth_authority.h"
#include "fakes/wait.h"
#include "platform/credential_store.h"
#include "platform/settings_store.h"
#include "signin/google_signin.h"
#include "signin/microsoft_signin.h"
#include "signin/signin_helpers.h"
#include "text/percent.h"

using namespace kelo::signin;
using namespace std::chrono_literals;
using kelo::test::FakeBrowser;
using kelo::test::FakeBrowserScript;
using kelo::test::FakeOauthAuthority;

namespace {

// Runs whole Microsoft and Google sign-ins in one process, then the commands that keep the user's
// own Google client. A sign-in hands the authorization address to the browser, FakeBrowser follows
// it to the loopback listener, and the code is exchanged at FakeOauthAuthority for tokens, which
// wait in pending() under the returned session id. The sign-in state is shared between attempts:
// its cancel slot is filled while one waits and empty afterwards, which is how tests on two
// threads find the right moment to act. The client tests use the credential store for the secret
// and the settings stores beside it.
std::string query_value(const std::string& url, std::string_view key) {
    // Takes the first match. A missing key and an empty value both give an empty string, and an
    // address without a question mark is parsed whole, because npos + 1 wraps to 0.
    for (const auto& [k, v] : kelo::text::parse_form(url.substr(url.find('?') + 1)))
        if (k == key) return v;
    return {};
}

struct MicrosoftSigninRig {
    // Must stay above state: members are built in the order they are declared, and state asks the
    // authority for its addresses.
    FakeOauthAuthority authority{FakeOauthAuthority::Shape::Microsoft};
    MicrosoftSignInState state{
        build_microsoft_oauth_config({"client-1", authority.authorize_url(), authority.token_url()})};
};

// The first value limits the wait for the redirect; a test below cuts it to 300 ms to make a
// sign-in expire.
SignInLimits quick() { return {5s, 2s}; }

}  // namespace

TEST(MicrosoftSignIn, CompletesThroughTheBrowser) {
    MicrosoftSigninRig rig;
    FakeBrowser browser;
    // The blanks around the address are deliberate: the login_hint checked below must arrive
    // without them.
    auto r = run_microsoft_sign_in(rig.state, browser, std::string(" ana@contoso.com "), quick());
    ASSERT_TRUE(r) << r.error();
    // The result carries the identity given by the authority, not the address typed as a hint.
    EXPECT_EQ(r->email, "ana@example.com");
    EXPECT_EQ(r->display_name, "Ana Souza");
    EXPECT_EQ(r->session_id.size(), 32u);
    // The result gives only the session id to the caller; the tokens are fetched with it from the
    // pending store.
    auto pending = rig.state.pending().take(r->session_id);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->refresh_token, rig.authority.last_refresh_token());
    EXPECT_EQ(pending->access_token, "at-1");
    // A finished attempt must leave the slot empty, or a later cancel would reach for a sign-in
    // that is over.
    EXPECT_FALSE(rig.state.cancel_slot().current());

    auto url = browser.urls().at(0);
    EXPECT_EQ(query_value(url, "login_hint"), "ana@contoso.com");
    // A SHA-256 digest has 32 bytes, or 256 bits. At six bits a character, base64url without
    // padding needs 43.
    EXPECT_EQ(query_value(url, "code_challenge").size(), 43u);
    auto form = rig.authority.token_forms().at(0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : form) keys.push_back(k);
    // Pins the exact fields and their order, which the index 3 used below for redirect_uri relies
    // on.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"grant_type", "code", "code_verifier", "redirect_uri", "scope", "client_id"}));
    // OAuth requires the token request to repeat the redirect address of the authorization
    // request, so both must be the same text.
    EXPECT_EQ(form[3].second, query_value(url, "redirect_uri"));
    EXPECT_FALSE(form[3].second.ends_with("/"));
    // The browser works on its own; without this wait its last page might not be recorded yet.
    browser.wait();
    EXPECT_NE(browser.pages().back().find("Pronto, pode voltar ao Kelo Client."), std::string::npos);
}

TEST(MicrosoftSignIn, StrayRequestsAndAnIdlePreconnectionComeFirst) {
    MicrosoftSigninRig rig;
    FakeBrowser browser({.preconnect = true, .favicon_first = true, .wrong_state_first = true});
    auto t0 = std::chrono::steady_clock::now();
    // Both limits lie above the 10 s checked below, so a sign-in that sat out either of them would
    // fail the test.
    auto r = run_microsoft_sign_in(rig.state, browser, std::nullopt, {20s, 15s});
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // the idle connection held nothing up
    browser.wait();
    auto pages = browser.pages();
    // The preconnection leaves no page, which makes three: the favicon's 404, the 400 for the
    // wrong state and the final answer.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[0].starts_with("404"));
    EXPECT_TRUE(pages[1].starts_with("400")) << pages[1];
    EXPECT_NE(pages[1].find("Pedido recusado"), std::string::npos);
}

TEST(MicrosoftSignIn, FailuresEndTheAttempt) {
    MicrosoftSigninRig refused;
    refused.authority.set_redirect_error("access_denied", "AADSTS65004: User declined to consent.");
    FakeBrowser b1;
    auto r1 = run_microsoft_sign_in(refused.state, b1, std::nullopt, quick());
    // The user sees a fixed sentence for access_denied; the provider's own description does not
    // appear in it.
    EXPECT_EQ(r1.error(),
              "Você não aceitou as permissões do Kelo. Clique em “Entrar com Microsoft” de novo e aceite para conectar "
              "a conta.");

    MicrosoftSigninRig silent;
    // This browser receives the address but never visits it, so no redirect comes.
    FakeBrowser b2({.follow = false});
    auto r2 = run_microsoft_sign_in(silent.state, b2, std::nullopt, {300ms, 2s});
    EXPECT_EQ(r2.error(), "O login com Microsoft expirou (5 minutos sem resposta). Tente de novo.");
    EXPECT_FALSE(silent.state.cancel_slot().current());

    MicrosoftSigninRig no_imap;
    // The browser part and the token exchange succeed here; the attempt fails on the granted
    // scope, and no tokens may stay pending.
    no_imap.authority.set_granted_scope("openid profile");
    FakeBrowser b3;
    EXPECT_EQ(run_microsoft_sign_in(no_imap.state, b3, std::nullopt, quick()).error(),
              "A Microsoft não liberou a leitura do e-mail (IMAP) para o Kelo. Entre de novo e aceite as permissões.");
    EXPECT_EQ(no_imap.state.pending().size(), 0u);

    MicrosoftSigninRig server_down;
    // The body is HTML, not JSON, so the message has to be built from the HTTP status.
    server_down.authority.set_token_answer(500, "<html>erro</html>", "text/html");
    FakeBrowser b4;
    EXPECT_EQ(run_microsoft_sign_in(server_down.state, b4, std::nullopt, quick()).error(),
              "A Microsoft recusou o login (HTTP 500 Internal Server Error).");

    // Without a configuration the attempt must fail before a browser opens, which the empty list
    // of addresses confirms.
    MicrosoftSignInState none(nullptr);
    FakeBrowser b5;
    EXPECT_EQ(run_microsoft_sign_in(none, b5, std::nullopt, quick()).error(),
              "O login com Microsoft não está disponível neste computador.");
    EXPECT_TRUE(b5.urls().empty());

    MicrosoftSigninRig no_opener;
    kelo::platform::RecordingOpener broken;
    // The opener's own error text is shown in brackets inside the message.
    broken.fail_with("sem navegador");
    EXPECT_EQ(run_microsoft_sign_in(no_opener.state, broken, std::nullopt, quick()).error(),
              "Não consegui abrir o navegador (sem navegador).");
}

TEST(MicrosoftSignIn, CancelAndASecondAttemptEndTheWaitingOne) {
    MicrosoftSigninRig rig;
    FakeBrowser silent({.follow = false});
    // The lambda borrows rig and silent. The future is declared after them, so its destructor
    // waits for the thread before they go away.
    auto first = std::async(std::launch::async, [&] {
        return run_microsoft_sign_in(rig.state, silent, std::nullopt, {20s, 2s});
    });
    // A filled slot shows that the attempt has begun; a cancel sent earlier would find nothing to
    // cancel.
    ASSERT_TRUE(
        kelo::test::wait_until("the sign-in to wait", 10s, [&] { return bool(rig.state.cancel_slot().current()); }));
    rig.state.cancel_slot().cancel();
    // Well short of the attempt's 20 s limit, so the cancel and not the expiry must have ended it.
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get().error(), "Login com Microsoft cancelado.");

    auto waiting = std::async(std::launch::async, [&] {
        return run_microsoft_sign_in(rig.state, silent, std::nullopt, {20s, 2s});
    });
    ASSERT_TRUE(
        kelo::test::wait_until("the sign-in to wait", 10s, [&] { return bool(rig.state.cancel_slot().current()); }));
    FakeBrowser browser;
    // Uses the same state as the attempt still waiting. Starting it cancels the older one, and the
    // new one must not be caught by that cancel.
    auto second = run_microsoft_sign_in(rig.state, browser, std::nullopt, quick());
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), "Login com Microsoft cancelado.");
    EXPECT_TRUE(second) << second.error();
}

namespace {

// The members build on each other in this order: the endpoints need the authority's addresses and
// the state needs the endpoints.
struct GoogleSigninRig {
    FakeOauthAuthority authority{FakeOauthAuthority::Shape::Google};
    GoogleEndpoints endpoints{authority.authorize_url(), authority.token_url(), "", ""};
    GoogleSignInState state{build_google_oauth_client("cid.apps.googleusercontent.com", std::string("shh"), endpoints)};
};

}  // namespace

TEST(GoogleSignIn, CompletesThroughTheBrowser) {
    GoogleSigninRig rig;
    FakeBrowser browser({.favicon_first = true});
    auto r = run_google_sign_in(rig.state, browser, std::string(" ana@gmail.com "), quick());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->email, "ana@example.com");
    EXPECT_TRUE(rig.state.pending().take(r->session_id));
    auto url = browser.urls().at(0);
    // Looks at the raw address on purpose: query_value would hide whether the at sign was escaped.
    // The blanks around the hint must be gone too.
    EXPECT_NE(url.find("&login_hint=ana%40gmail.com"), std::string::npos);
    // Google gives out a refresh token only when offline access is asked for.
    EXPECT_EQ(query_value(url, "access_type"), "offline");
    auto form = rig.authority.token_forms().at(0);
    EXPECT_EQ(form.at(0).second, "authorization_code");
    // The rig's client has a secret, and it must travel as the last field of the token request.
    EXPECT_EQ(form.back(), (std::pair<std::string, std::string>{"client_secret", "shh"}));
}

TEST(GoogleSignIn, FailuresEndTheAttempt) {
    // A default state has no client, so the message asks the user to set one up.
    GoogleSignInState none;
    FakeBrowser b0;
    EXPECT_EQ(run_google_sign_in(none, b0, std::nullopt, quick()).error(),
              "Configure o acesso ao Google (ID e chave do cliente OAuth) para entrar com Google.");

    GoogleSigninRig refused;
    refused.authority.set_redirect_error("access_denied", "");
    FakeBrowser b1;
    EXPECT_EQ(run_google_sign_in(refused.state, b1, std::nullopt, quick()).error(), "Você não autorizou o acesso.");

    GoogleSigninRig unverified;
    // The last argument marks the address as unverified, which must stop a sign-in that otherwise
    // went well.
    unverified.authority.set_identity("ana@gmail.com", "Ana", false);
    FakeBrowser b2;
    EXPECT_EQ(run_google_sign_in(unverified.state, b2, std::nullopt, quick()).error(),
              "O e-mail desta conta Google não está verificado.");

    GoogleSigninRig no_mail;
    no_mail.authority.set_granted_scope("openid email");
    FakeBrowser b3;
    // Only the start of the message is compared, as more text follows it.
    EXPECT_TRUE(run_google_sign_in(no_mail.state, b3, std::nullopt, quick())
                    .error()
                    .starts_with("Você não marcou a permissão de acesso ao Gmail."));

    GoogleSigninRig silent;
    FakeBrowser b4({.follow = false});
    auto waiting = std::async(std::launch::async, [&] {
        return run_google_sign_in(silent.state, b4, std::nullopt, {20s, 2s});
    });
    // As with Microsoft, the cancel has to wait until the attempt has filled the slot.
    ASSERT_TRUE(
        kelo::test::wait_until("the sign-in to wait", 10s, [&] { return bool(silent.state.cancel_slot().current()); }));
    silent.state.cancel_slot().cancel();
    EXPECT_EQ(waiting.get().error(), "Login com Google cancelado.");
}

namespace {

// A settings folder of its own with an in-memory credential store.
struct ClientStores {
    // The random suffix keeps runs at the same time out of each other's folders.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelo-gclient-" + kelo::signin::random_url_token(6));
    std::shared_ptr<kelo::platform::CredentialStore> creds = kelo::platform::make_memory_credential_store();
    std::unique_ptr<kelo::platform::SettingsStores> stores;
    ClientStores() {
        std::filesystem::create_directories(dir);
        // Created in the body, since the folder must exist first. Autosave is left empty.
        stores = std::make_unique<kelo::platform::SettingsStores>(
            dir, kelo::platform::SettingsStores::Options{.autosave = std::nullopt});
    }
    ~ClientStores() { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST(GoogleClient, SaveLoadClearAndApply) {
    ClientStores s;
    GoogleEndpoints ep{"https://g/auth", "https://g/token", "", ""};
    // With nothing saved and no built-in id in the endpoints, there is no client to use.
    EXPECT_EQ(load_google_oauth_client(*s.creds, *s.stores, ep).info.source, kelo::model::GoogleClientSource::none);
    const std::string id_text =
        "O ID do cliente termina com “.apps.googleusercontent.com”. Copie o ID inteiro da credencial.";
    // The three refused ids are the bare ending with nothing before it, an id with a blank inside,
    // and one with another ending. All get the same text.
    EXPECT_EQ(save_google_oauth_client(*s.creds, *s.stores, ".apps.googleusercontent.com", "x").error(), id_text);
    EXPECT_EQ(save_google_oauth_client(*s.creds, *s.stores, "12 3.apps.googleusercontent.com", "x").error(), id_text);
    EXPECT_EQ(save_google_oauth_client(*s.creds, *s.stores, "123.apps.example.com", "x").error(), id_text);
    // The id is valid here, so the blank secret is what gets refused.
    EXPECT_EQ(save_google_oauth_client(*s.creds, *s.stores, "123.apps.googleusercontent.com", "   ").error(),
              "Cole também a chave secreta do cliente.");
    // Blanks around both values are trimmed and do not count as errors, unlike a blank inside the
    // id.
    ASSERT_TRUE(save_google_oauth_client(*s.creds, *s.stores, "  123.apps.googleusercontent.com ", " shh "));
    EXPECT_EQ(s.creds->get("kelo-client-google-oauth", "client_secret").value(), "shh");

    GoogleSignInState mail, cal;
    mail.token_state_for("conta");
    GoogleSignInState* both[] = {&mail, &cal};
    // Loads the client once and hands it to each state in the list, so mail and calendar sign in
    // with the same one.
    auto info = apply_google_oauth_client(*s.creds, *s.stores, ep, both);
    EXPECT_EQ(info.source, kelo::model::GoogleClientSource::app);
    EXPECT_EQ(info.client_id, "123.apps.googleusercontent.com");
    ASSERT_TRUE(mail.client());
    EXPECT_EQ(mail.client(), cal.client());
    EXPECT_EQ(mail.client()->client_secret, "shh");

    // The secret deleted behind the program's back: the built-in client, or none.
    (void)s.creds->remove("kelo-client-google-oauth", "client_secret");
    GoogleEndpoints built = ep;
    // The saved id is still in the settings, but without its secret it is not used and the
    // built-in id takes over. That id has blanks around it and comes with an empty secret, which
    // must read as no secret.
    built.builtin_client_id = " b.apps.googleusercontent.com ";
    auto fallback = load_google_oauth_client(*s.creds, *s.stores, built);
    EXPECT_EQ(fallback.info.source, kelo::model::GoogleClientSource::build);
    EXPECT_FALSE(fallback.client->client_secret);

    ASSERT_TRUE(clear_google_oauth_client(*s.creds, *s.stores));
    // Applying after the clear also takes the client away from states that already held one.
    EXPECT_EQ(apply_google_oauth_client(*s.creds, *s.stores, ep, both).source, kelo::model::GoogleClientSource::none);
    EXPECT_FALSE(mail.client());
}

TEST(GoogleClient, SettingsFailureGivesTheOldSecretBack) {
    ClientStores s;
    ASSERT_TRUE(save_google_oauth_client(*s.creds, *s.stores, "1.apps.googleusercontent.com", "old"));
    // A settings folder that cannot exist: under a plain file.
    std::ofstream(s.dir / "plain") << "x";
    // A folder cannot be created below a plain file, so saving settings fails while the credential
    // store, shared with s, keeps working.
    kelo::platform::SettingsStores broken(s.dir / "plain" / "dados");
    auto r = save_google_oauth_client(*s.creds, broken, "2.apps.googleusercontent.com", "new");
    ASSERT_FALSE(r);
    // The secret and the id are kept in two places. When the second write fails, the first is
    // undone, so a new secret never stays beside the old id.
    EXPECT_EQ(s.creds->get("kelo-client-google-oauth", "client_secret").value(), "old");
    ClientStores fresh;
    ASSERT_FALSE(save_google_oauth_client(*fresh.creds, broken, "2.apps.googleusercontent.com", "new"));
    // With no earlier secret to give back, undoing means removing the new one: the lookup succeeds
    // and finds nothing.
    EXPECT_EQ(fresh.creds->get("kelo-client-google-oauth", "client_secret").value(), std::nullopt);
}
