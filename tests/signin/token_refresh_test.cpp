// The Microsoft and Google token refreshes against the loopback authority:
// the forms they send, the reuse margin, forced refreshes, rotated refresh
// tokens (also when they cannot be stored), and the text and kind of every
// refusal.
#include <gtest/gtest.h>

#include <thread>

#include "signin/refresh_rigs.h"

using namespace kelo::signin;
using namespace std::chrono_literals;
using kelo::test::GoogleRefreshRig;
using kelo::test::MicrosoftRefreshRig;
using Form = std::vector<std::pair<std::string, std::string>>;

TEST(MicrosoftRefresh, FormCacheAndForce) {
    MicrosoftRefreshRig rig;
    auto t = refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false);
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_EQ(*t, "at-1");
    EXPECT_EQ(rig.authority.token_forms().at(0),
              (Form{{"grant_type", "refresh_token"},
                    {"refresh_token", "rt-stored"},
                    {"scope", "https://outlook.office.com/IMAP.AccessAsUser.All offline_access"},
                    {"client_id", "client-1"}}));
    EXPECT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));
    EXPECT_EQ(rig.authority.token_requests(), 1u);  // served from memory
    auto graph = refresh_microsoft_token(rig.cred, MicrosoftResource::GraphSend, false);
    ASSERT_TRUE(graph);
    EXPECT_EQ(rig.authority.token_forms().at(1).at(2).second,
              "https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read offline_access");
    rig.authority.set_access_token("at-2");
    EXPECT_EQ(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, true).value(), "at-2");
    EXPECT_EQ(rig.cred.state->imap->access_token, "at-2");

    // 60 s or less left: refreshed; 61 s: reused.
    rig.cred.state->imap->expires_at = std::chrono::steady_clock::now() + 61s;
    EXPECT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));
    EXPECT_EQ(rig.authority.token_requests(), 3u);
    rig.cred.state->imap->expires_at = std::chrono::steady_clock::now() + 60s;
    EXPECT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));
    EXPECT_EQ(rig.authority.token_requests(), 4u);
    EXPECT_TRUE(rig.renewed.empty());  // the same refresh token came back
}

TEST(MicrosoftRefresh, LifetimeMissingShortOrHuge) {
    MicrosoftRefreshRig rig;
    rig.authority.set_expires_in(std::nullopt);
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));
    EXPECT_GE(rig.cred.state->imap->expires_at, before + 3600s);
    EXPECT_LE(rig.cred.state->imap->expires_at, std::chrono::steady_clock::now() + 3600s);
    rig.authority.set_expires_in("18446744073709551615");
    ASSERT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, true));
    EXPECT_EQ(rig.cred.state->imap->expires_at, SteadyTime::max());
    rig.authority.set_expires_in("30");
    ASSERT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, true));
    ASSERT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));
    EXPECT_EQ(rig.authority.token_requests(), 4u);  // a 30-second token is never reused
}

TEST(MicrosoftRefresh, RotationReachesTheStoreOnceAndIsRetriedWhenItFailed) {
    MicrosoftRefreshRig rig;
    rig.authority.set_rotate_refresh(true);
    ASSERT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));
    std::string first = rig.authority.last_refresh_token();
    EXPECT_EQ(rig.renewed, std::vector<std::string>{first});
    EXPECT_EQ(rig.cred.state->refresh_token, first);

    rig.store_fails = true;
    auto t = refresh_microsoft_token(rig.cred, MicrosoftResource::GraphSend, false);
    ASSERT_TRUE(t);  // a failing store never fails the refresh
    std::string second = rig.authority.last_refresh_token();
    EXPECT_EQ(rig.cred.state->refresh_token, second);
    EXPECT_EQ(rig.authority.token_forms().at(1).at(1).second, first);  // the rotated token was used
    EXPECT_TRUE(rig.cred.state->refresh_unsaved);

    rig.store_fails = false;
    ASSERT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));  // cached, yet stored now
    EXPECT_EQ(rig.renewed, (std::vector<std::string>{first, second, second}));
    EXPECT_FALSE(rig.cred.state->refresh_unsaved);
    EXPECT_EQ(rig.authority.token_requests(), 2u);
}

TEST(MicrosoftRefresh, RefusalsKeepTheState) {
    const std::string reconnect =
        "A autorização da Microsoft expirou ou foi revogada. Edite a conta e clique em “Reconectar com Microsoft”.";
    struct Case {
        int status;
        std::string body;
        std::string message;
        RefreshError::Kind kind;
    };
    const Case cases[] = {
        {200, R"({"error":"invalid_grant"})", reconnect, RefreshError::Kind::Revoked},
        {400, R"({"error":"invalid_grant","error_description":"AADSTS65001: consent"})",
         "A sua empresa precisa aprovar o Kelo uma vez. Envie ao TI o link de aprovação que aparece no formulário e "
         "tente de novo depois.",
         RefreshError::Kind::Rejected},
        {401, R"({"error":"invalid_client"})", "A Microsoft recusou renovar o acesso (invalid_client).",
         RefreshError::Kind::Rejected},
        {400, "<html><body>Bad</body></html>", "A Microsoft recusou renovar o acesso (HTTP 400 Bad Request).",
         RefreshError::Kind::Rejected},
        {503, "", "A Microsoft recusou renovar o acesso (HTTP 503 Service Unavailable).", RefreshError::Kind::Rejected},
        {200, "<html>ok</html>", "A Microsoft não devolveu o acesso.", RefreshError::Kind::Other},
        {200, R"({"access_token":""})", "A Microsoft não devolveu o acesso.", RefreshError::Kind::Other},
    };
    MicrosoftRefreshRig rig;
    ASSERT_TRUE(refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, false));
    auto kept = rig.cred.state->imap->access_token;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        rig.authority.set_token_answer(c.status, c.body, "text/html");
        auto r = refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.message);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(rig.cred.state->imap->access_token, kept);
        EXPECT_EQ(rig.cred.state->refresh_token, "rt-stored");
    }
    rig.cred.config = build_microsoft_oauth_config({"client-1", "x", "http://127.0.0.1:1/common/oauth2/v2.0/token"});
    auto down = refresh_microsoft_token(rig.cred, MicrosoftResource::Imap, true);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind, RefreshError::Kind::Network);
    EXPECT_TRUE(down.error().text.starts_with("Não consegui falar com a Microsoft (")) << down.error().text;
    EXPECT_EQ(down.error().text.find("127.0.0.1:1"), std::string::npos) << down.error().text;
}

TEST(MicrosoftRefresh, ConcurrentUsersShareOneRequest) {
    MicrosoftRefreshRig rig;
    rig.authority.set_token_delay(200ms);
    rig.authority.set_rotate_refresh(true);
    std::vector<std::thread> users;
    for (int i = 0; i < 4; ++i)
        users.emplace_back([&, i] {
            EXPECT_TRUE(refresh_microsoft_token(rig.cred,
                                                i % 2 ? MicrosoftResource::GraphSend : MicrosoftResource::Imap, false));
        });
    for (auto& u : users) u.join();
    auto forms = rig.authority.token_forms();
    ASSERT_EQ(forms.size(), 2u);  // one per resource, one after the other
    EXPECT_EQ(forms[1][1].second, rig.renewed.at(0));
}

TEST(GoogleRefresh, FormsWithAndWithoutSecret) {
    GoogleRefreshRig plain;
    ASSERT_TRUE(refresh_google_token(plain.cred, false));
    EXPECT_EQ(plain.authority.token_forms().at(0), (Form{{"grant_type", "refresh_token"},
                                                         {"refresh_token", "g-stored"},
                                                         {"client_id", "cid.apps.googleusercontent.com"}}));
    GoogleRefreshRig secret(std::string("s3"));
    secret.authority.set_rotate_refresh(true);
    ASSERT_TRUE(refresh_google_token(secret.cred, false));
    EXPECT_EQ(secret.authority.token_forms().at(0).back(),
              (std::pair<std::string, std::string>{"client_secret", "s3"}));
    EXPECT_EQ(secret.cred.refresh_token, "g-stored");  // a new refresh token changes nothing
    EXPECT_TRUE(refresh_google_token(secret.cred, false));
    EXPECT_EQ(secret.authority.token_requests(), 1u);
}

TEST(GoogleRefresh, RefusalsKeepTheCache) {
    const std::string reconnect =
        "A autorização do Google expirou ou foi revogada. Edite a conta e clique em “Reconectar com Google”.";
    using Kind = RefreshError::Kind;
    const std::tuple<int, std::string, std::string, Kind> cases[] = {
        {400, R"({"error":"unauthorized_client"})", reconnect, Kind::Revoked},
        {200, R"({"error":"invalid_grant","error_description":"Bad"})", reconnect, Kind::Revoked},
        {400, R"({"error":"invalid_client"})", "O Google recusou renovar o acesso (invalid_client).", Kind::Rejected},
        {401, "", "O Google recusou renovar o acesso (HTTP 401 Unauthorized).", Kind::Rejected},
        {200, "não é JSON", "O Google não devolveu o acesso.", Kind::Other},
    };
    GoogleRefreshRig rig;
    ASSERT_TRUE(refresh_google_token(rig.cred, false));
    for (const auto& [status, body, message, kind] : cases) {
        SCOPED_TRACE(body);
        rig.authority.set_token_answer(status, body);
        auto r = refresh_google_token(rig.cred, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, message);
        EXPECT_EQ(r.error().kind, kind);
    }
    rig.authority.clear_token_answer();
    EXPECT_EQ(refresh_google_token(rig.cred, false).value(), "at-1");  // the earlier token is still there
    rig.cred.client = build_google_oauth_client("c", std::nullopt, {"", "http://127.0.0.1:1/token", "", ""});
    auto down = refresh_google_token(rig.cred, true);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind, RefreshError::Kind::Network);
    EXPECT_TRUE(down.error().text.starts_with("Não consegui falar com o Google (")) << down.error().text;
}
