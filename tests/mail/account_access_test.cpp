// The login material of each kind of credential, and how a failed token
// refresh reaches mail: its text unchanged, and the kind by which the IMAP
// session and the send decide what to keep and whether to retry.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "mail/accounts/account_access.h"
#include "signin/refresh_rigs.h"

using namespace kelo::mail;
using namespace kelo::signin;
using kelo::test::GoogleRefreshRig;
using kelo::test::MicrosoftRefreshRig;

TEST(AccountAccess, EachCredentialGivesItsLogin) {
    auto pw = account_access_token(PasswordCredential{"segredo"}, true);
    ASSERT_TRUE(pw);
    EXPECT_EQ(std::get<PasswordLogin>(*pw).password, "segredo");
    MicrosoftRefreshRig rig;
    auto ms = account_access_token(rig.cred, false);
    ASSERT_TRUE(ms);
    EXPECT_EQ(std::get<XOAuth2Login>(*ms).user, "ana@contoso.com");
    EXPECT_TRUE(rig.cred.state->imap);  // the IMAP resource, never Graph
    EXPECT_FALSE(rig.cred.state->graph);
}

namespace {

struct RefreshFailureCase {
    int status;  // 0: nothing listens at the token address
    std::string body;
    std::string message;  // empty: only its start is fixed (the HTTP client's words follow)
    std::string starts_with;
    MailErrorKind kind;
};

void expect_mail_error(const std::expected<MailLogin, MailError>& login, const RefreshFailureCase& c) {
    ASSERT_FALSE(login);
    if (!c.message.empty()) {
        EXPECT_EQ(login.error().message, c.message);
    }
    EXPECT_TRUE(login.error().message.starts_with(c.starts_with)) << login.error().message;
    EXPECT_EQ(login.error().kind, c.kind);
    EXPECT_FALSE(login.error().advice);
}

// Each case on a fresh rig: its answer from the authority, or no authority
// at all (`cut_off` points the credential at a closed port).
template <class Rig>
void expect_refresh_failures(std::span<const RefreshFailureCase> cases, std::string_view content_type,
                             const std::function<void(Rig&)>& cut_off) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Rig rig;
        if (c.status == 0)
            cut_off(rig);
        else
            rig.authority.set_token_answer(c.status, c.body, std::string(content_type));
        expect_mail_error(account_access_token(rig.cred, true), c);
    }
}

}  // namespace

TEST(AccountAccess, MicrosoftRefusalsAreRejectedLoginsAndSilenceALostConnection) {
    const RefreshFailureCase cases[] = {
        {200, R"({"error":"invalid_grant"})",
         "A autorização da Microsoft expirou ou foi revogada. Edite a conta e clique em “Reconectar com Microsoft”.",
         "", MailErrorKind::LoginRejected},
        {400, R"({"error":"invalid_grant","error_description":"AADSTS65001: consent"})",
         "A sua empresa precisa aprovar o Kelo uma vez. Envie ao TI o link de aprovação que aparece no formulário e "
         "tente de novo depois.",
         "", MailErrorKind::LoginRejected},
        {401, R"({"error":"invalid_client"})", "A Microsoft recusou renovar o acesso (invalid_client).", "",
         MailErrorKind::LoginRejected},
        {200, "<html>ok</html>", "A Microsoft não devolveu o acesso.", "", MailErrorKind::Other},
        {0, "", "", "Não consegui falar com a Microsoft (", MailErrorKind::Connection},
    };
    expect_refresh_failures<MicrosoftRefreshRig>(cases, "text/html", [](MicrosoftRefreshRig& rig) {
        rig.cred.config =
            build_microsoft_oauth_config({"client-1", "x", "http://127.0.0.1:1/common/oauth2/v2.0/token"});
    });
}

TEST(AccountAccess, EveryGoogleRefreshFailureIsAPlainMessage) {
    const RefreshFailureCase cases[] = {
        {400, R"({"error":"unauthorized_client"})",
         "A autorização do Google expirou ou foi revogada. Edite a conta e clique em “Reconectar com Google”.", "",
         MailErrorKind::Other},
        {401, "", "O Google recusou renovar o acesso (HTTP 401 Unauthorized).", "", MailErrorKind::Other},
        {200, "não é JSON", "O Google não devolveu o acesso.", "", MailErrorKind::Other},
        {0, "", "", "Não consegui falar com o Google (", MailErrorKind::Other},
    };
    expect_refresh_failures<GoogleRefreshRig>(cases, "application/json", [](GoogleRefreshRig& rig) {
        rig.cred.client = build_google_oauth_client("c", std::nullopt, {"", "http://127.0.0.1:1/token", "", ""});
    });
}
