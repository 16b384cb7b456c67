// Signed-in accounts logging in to a real Dovecot by XOAUTH2: the token of
// the sign-in, an expired one, and one the server no longer accepts, which
// takes exactly one forced refresh. Also the credential lookup and the
// preparation of an OAuth account's input.
#include <gtest/gtest.h>

#include "fakes/fake_browser.h"
#include "fakes/oauth_authority.h"
#include "fakes/oauth_dovecot.h"
#include "fakes/scoped_env.h"
#include "fakes/tls_ca.h"
#include "mail/accounts/account_credentials.h"
#include "mail/accounts/account_input.h"
#include "mail/accounts/account_secrets.h"
#include "mail/connections/imap_connect.h"
#include "model/mail_presets.h"

using namespace kelo::mail;
using namespace kelo::signin;
using namespace std::chrono_literals;
using kelo::model::MailAccount;
using kelo::model::MailAuth;
using kelo::test::DovecotServer;
using kelo::test::FakeOauthAuthority;

namespace {

// One Dovecot, which takes the token "at-good", serves the whole suite; the sign-in authorities,
// the secret store and the sign-in state are new for each test. Tests can thus count token
// requests from zero and spoil tokens without disturbing one another.
class OauthImap : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dovecot_ = new kelo::test::OauthDovecot("at-good"); }
    static void TearDownTestSuite() { delete dovecot_; }
    void SetUp() override {
        // The accounts connect by TLS, so the client needs the test CA among its trusted
        // certificates.
        env_.set("SSL_CERT_FILE", kelo::test::shared_test_ca().ca_file);
        // Both authorities hand out the token Dovecot accepts, so a login that follows a
        // successful refresh goes through.
        ms_.set_access_token("at-good");
        google_.set_access_token("at-good");
    }

    // The id is the key under which both the stored secret and the cached token state are found.
    // The login name is Dovecot's user, not the e-mail address.
    MailAccount account(MailAuth auth) const {
        MailAccount a;
        a.id = "conta-oauth";
        a.email = "ana@example.com";
        a.username = DovecotServer::kUser;
        a.auth = auth;
        a.imap = {"127.0.0.1", static_cast<std::uint16_t>(dovecot_->server().imaps_port()),
                  kelo::model::MailSecurity::tls};
        return a;
    }

    // A Microsoft sign-in through the browser, saved as the account.
    MailAccount signed_in_microsoft() {
        kelo::test::FakeBrowser browser;
        auto r = run_microsoft_sign_in(state_.microsoft, browser, std::nullopt, {5s, 2s});
        EXPECT_TRUE(r) << r.error();
        // The browser run returns just a session id; the tokens wait in the pending list until
        // they are claimed with it.
        auto pending = state_.microsoft.pending().claim(r->session_id);
        EXPECT_TRUE(pending);
        auto a = account(MailAuth::oauth_microsoft);
        // The refresh token is what is kept as the account's secret; account_credentials looks it
        // up again at each connect.
        EXPECT_TRUE(store_account_secret(*creds_, a.id, pending->refresh_token));
        // Puts the access token of the sign-in in the cache, so the first connect needs no token
        // request.
        state_.microsoft.put_token_state(a.id, *pending);
        return a;
    }

    // Follows the whole path of a login: look up the secret, make a login source of it, connect. A
    // failed lookup is wrapped as a MailError, so the tests see one error type for both stages.
    std::expected<ImapSession, MailError> connect(const MailAccount& a) {
        auto cred = account_credentials(state_, creds_, a);
        if (!cred) return std::unexpected(MailError{cred.error()});
        return connect_imap_for_account(a, login_source(std::move(*cred)));
    }

    static kelo::test::OauthDovecot* dovecot_;
    kelo::test::ScopedEnv env_;
    FakeOauthAuthority ms_{FakeOauthAuthority::Shape::Microsoft};
    FakeOauthAuthority google_{FakeOauthAuthority::Shape::Google};
    std::shared_ptr<kelo::platform::CredentialStore> creds_ = kelo::platform::make_memory_credential_store();
    // Must stay declared after ms_ and google_: members are constructed in order of declaration,
    // and this one reads their URLs.
    MailSignInState state_{{"client-1", ms_.authorize_url(), ms_.token_url()},
                           {google_.authorize_url(), google_.token_url(), "cid.apps.googleusercontent.com", ""}};
};
kelo::test::OauthDovecot* OauthImap::dovecot_ = nullptr;

}  // namespace

// The steps build on each other: the count of token requests goes from 1 for the code exchange to
// 2 after expiry, 3 after a refused token and 4 after the failed refresh.
TEST_F(OauthImap, MicrosoftFreshExpiredAndRefusedTokens) {
    auto a = signed_in_microsoft();
    ASSERT_EQ(ms_.token_requests(), 1u);  // the code exchange

    auto fresh = connect(a);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(ms_.token_requests(), 1u);  // the sign-in's own token served

    // This points at the live state: what is changed through it is what the next connect uses, and
    // a refreshed token can be read back from it.
    auto st = state_.microsoft.token_state_for(a.id, "");
    // Expired by the clock, so the token is renewed before it is offered to the server.
    st->imap->expires_at = std::chrono::steady_clock::now();
    auto expired = connect(a);
    ASSERT_TRUE(expired) << expired.error().message;
    EXPECT_EQ(ms_.token_requests(), 2u);

    st->imap->access_token = "at-revoked";  // still valid by the clock, refused by the server
    auto refused = connect(a);
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(ms_.token_requests(), 3u);  // exactly one forced refresh
    EXPECT_EQ(st->imap->access_token, "at-good");

    // The authorization revoked as well: one forced refresh, then the reconnect text.
    st->imap->access_token = "at-revoked";
    // Now the refresh itself is refused. The request still counts, 3 to 4, and its failure must
    // end the attempt with the text that asks the user to reconnect.
    ms_.revoke(st->refresh_token);
    auto dead = connect(a);
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().message,
              "A autorização da Microsoft expirou ou foi revogada. Edite a conta e clique em “Reconectar com "
              "Microsoft”.");
    EXPECT_EQ(ms_.token_requests(), 4u);
}

TEST_F(OauthImap, RotatedRefreshTokenIsStoredAsTheSecret) {
    auto a = signed_in_microsoft();
    ms_.set_rotate_refresh(true);
    // Drops just the cached access token; the next connect has to refresh, and with rotation on
    // that answer brings a new refresh token.
    state_.microsoft.token_state_for(a.id, "")->imap.reset();
    ASSERT_TRUE(connect(a));
    // The stored secret must follow the rotation, since an authority that rotates may stop
    // accepting the earlier token.
    EXPECT_EQ(read_account_secret(*creds_, a.id).value(), ms_.last_refresh_token());
}

TEST_F(OauthImap, GoogleAccountRefreshesItsCachedToken) {
    auto a = account(MailAuth::oauth_google);
    ASSERT_TRUE(store_account_secret(*creds_, a.id, "g-rt"));
    // This token did not come from a sign-in at the fake authority, which therefore has to be told
    // to accept it.
    google_.accept_refresh_token("g-rt");
    // Good for another hour by the clock, but not the token Dovecot takes: the refresh can come
    // only from the server's refusal.
    state_.google.put_token_state(a.id, {"at-old", std::chrono::steady_clock::now() + 1h});
    auto s = connect(a);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(google_.token_requests(), 1u);
    // Second field of the first token request. The form is read by position, so this also pins the
    // order of its fields.
    EXPECT_EQ(google_.token_forms().at(0).at(1).second, "g-rt");
}

TEST(AccountCredentials, MissingSecretsAndConfiguration) {
    auto creds = kelo::platform::make_memory_credential_store();
    // No client is configured either. The loop below still expects the text about the missing
    // secret, which shows that the secret is looked up before the configuration is checked.
    MailSignInState state({"", "", ""}, {"", "", "", ""});
    MailAccount a;
    a.id = "c1";
    a.username = "ana@x.com";
    const std::pair<MailAuth, std::string> missing[] = {
        {MailAuth::password, "A senha desta conta não está no chaveiro; edite a conta e informe a senha."},
        {MailAuth::oauth_google,
         "A autorização do Google desta conta não está no chaveiro; edite a conta e clique em “Reconectar com "
         "Google”."},
        {MailAuth::oauth_microsoft,
         "A autorização da Microsoft desta conta não está no chaveiro; edite a conta e clique em “Reconectar com "
         "Microsoft”."},
    };
    for (const auto& [auth, text] : missing) {
        a.auth = auth;
        EXPECT_EQ(account_credentials(state, creds, a).error(), text);
    }
    // The same stored string serves as a password or as a refresh token, depending on auth. With
    // it in place, the missing configuration comes to light.
    ASSERT_TRUE(store_account_secret(*creds, a.id, "segredo"));
    a.auth = MailAuth::oauth_google;
    EXPECT_EQ(account_credentials(state, creds, a).error(),
              "Configure o acesso ao Google (ID e chave do cliente OAuth) para entrar com Google.");
    a.auth = MailAuth::oauth_microsoft;
    EXPECT_EQ(account_credentials(state, creds, a).error(),
              "O login com Microsoft não está disponível neste computador.");
    a.auth = MailAuth::password;
    EXPECT_EQ(std::get<PasswordCredential>(account_credentials(state, creds, a).value()).password, "segredo");
    // The texts for a missing secret differ by kind of account. Equal texts here show that a store
    // that cannot be read is not reported as a missing secret.
    auto down = kelo::platform::make_memory_credential_store(false);
    EXPECT_EQ(account_credentials(state, down, a).error(),
              account_credentials(state, down, MailAccount{.id = "c1", .auth = MailAuth::oauth_google}).error());
}

TEST(AccountInput, OauthAccountsTakeTheirAddressFromTheSignIn) {
    PendingSignIn signin{"rt", "at", std::chrono::steady_clock::now(), "Ana@Contoso.com", "Ana"};
    MailAccount in;
    // Spaces around the address and its case do not count when it is compared with the sign-in;
    // the saved account takes the spelling of the sign-in.
    in.email = " ana@contoso.COM ";
    in.auth = MailAuth::oauth_microsoft;
    // For a signed-in account, the typed login name and the password passed below have no effect.
    in.username = "ignorado";
    auto r = prepare_account_input(std::nullopt, in, std::string("ignorada"), signin);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->account.email, "Ana@Contoso.com");
    EXPECT_EQ(r->account.username, "Ana@Contoso.com");
    EXPECT_EQ(r->account.display_name, "Ana");
    EXPECT_EQ(r->account.imap, kelo::model::office365_preset().imap);
    EXPECT_TRUE(std::holds_alternative<NewMicrosoftAuthorization>(r->secret));

    // A new account has no stored authorization to fall back on, so the sign-in is required.
    EXPECT_EQ(prepare_account_input(std::nullopt, in, std::nullopt, std::nullopt).error(),
              "Clique em “Entrar com Microsoft” antes de salvar.");
    in.email = "bia@contoso.com";
    EXPECT_EQ(prepare_account_input(std::nullopt, in, std::nullopt, signin).error(),
              "Você entrou na Microsoft como Ana@Contoso.com, mas o e-mail da conta é bia@contoso.com. Entre com a "
              "conta certa.");
    // From here on an existing account is edited. Without a new sign-in its address cannot change,
    // because the stored authorization belongs to the old one.
    auto stored = r->account;
    EXPECT_EQ(prepare_account_input(stored, in, std::nullopt, std::nullopt).error(),
              "Para trocar o e-mail, clique em “Reconectar com Microsoft”.");
    // Differs from the stored address in case alone, so it counts as unchanged: the stored
    // spelling and the stored secret both stay.
    in.email = "ANA@contoso.com";
    auto kept = prepare_account_input(stored, in, std::nullopt, std::nullopt);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->account.email, "Ana@Contoso.com");
    EXPECT_TRUE(std::holds_alternative<KeepSecret>(kept->secret));
    // The account changes from Microsoft to Google. The stored secret is of no use there, so a new
    // sign-in is needed, and without one the answer is the same request as for a new account. The
    // empty address is accepted because the sign-in is at hand.
    in.auth = MailAuth::oauth_google;
    in.email = "";
    auto g = prepare_account_input(stored, in, std::nullopt, signin);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->account.imap, kelo::model::gmail_preset().imap);
    EXPECT_TRUE(std::holds_alternative<NewGoogleAuthorization>(g->secret));
    EXPECT_EQ(prepare_account_input(stored, in, std::nullopt, std::nullopt).error(),
              "Clique em “Entrar com Google” antes de salvar.");
}

TEST(AccountInput, SessionIdsByKind) {
    MailSignInState state({"client-1", "https://a", "https://t"}, {"", "", "c.apps.googleusercontent.com", ""});
    auto id = state.microsoft.pending().complete({"rt", "at", {}, "a@x.com", ""});
    kelo::model::MailAccountInput in;
    in.account.auth = MailAuth::oauth_microsoft;
    // No session id, or one of blanks, means that no sign-in was made: an empty value, not an
    // error.
    EXPECT_FALSE(pending_sign_in_for(state, in).value());
    in.oauth_session = "   ";
    EXPECT_FALSE(pending_sign_in_for(state, in).value());
    in.oauth_session = id;
    EXPECT_EQ(pending_sign_in_for(state, in).value()->refresh_token, "rt");
    in.account.auth = MailAuth::oauth_google;
    // The id came from Microsoft's pending list and says nothing to Google's, which answers as for
    // an expired sign-in.
    EXPECT_EQ(pending_sign_in_for(state, in).error(),
              "O login com Google expirou; clique em “Entrar com Google” de novo.");
    in.account.auth = MailAuth::password;
    // A password account ignores a session id left in the input.
    EXPECT_FALSE(pending_sign_in_for(state, in).value());
}
