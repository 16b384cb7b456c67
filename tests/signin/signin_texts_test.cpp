// The pure pieces of the browser sign-ins: the loopback request parser and
// result page, tokens and PKCE, the token-answer and ID-claims readers, the
// Microsoft and Google error texts, token expiry, the cancel slot and the
// pending sign-ins.
#include <gtest/gtest.h>

#include <thread>

#include "html/escape.h"
#include "signin/google_signin.h"
#include "signin/microsoft_identity.h"
#include "signin/microsoft_signin.h"
#include "signin/oauth_listener.h"
#include "signin/pending_signin.h"
#include "signin/signin_helpers.h"
#include "signin/signin_slot.h"
#include "signin/token_response.h"
#include "text/base64.h"

using namespace kelo::signin;
using namespace std::chrono_literals;

namespace {

std::string id_token_with(std::string_view payload_json, bool padded = false) {
    auto p = kelo::text::base64_encode(payload_json, kelo::text::Base64Alphabet::Url, padded);
    return "eyJhbGciOiJub25lIn0." + p + ".c2ln";
}

}  // namespace

TEST(LoopbackRequest, ParsesTheRequestLine) {
    struct Case {
        std::string head;
        std::optional<std::string> path;
        std::map<std::string, std::string> query;
    };
    const Case cases[] = {
        {"GET /?p=a%2Bb+c&q=x HTTP/1.1\r\nHost: x\r\n\r\n", "/", {{"p", "a+b c"}, {"q", "x"}}},
        {"GET /callback HTTP/1.1\r\n", "/callback", {}},
        {"GET /?state=1&state=2&flag HTTP/1.1", "/", {{"flag", ""}, {"state", "2"}}},
        {"GET /?bad=%FF&ok=1&pct=%zz%4 HTTP/1.1", "/", {{"ok", "1"}, {"pct", "%zz%4"}}},
        {"GET  \t /?a=1", "/", {{"a", "1"}}},
        {"get / HTTP/1.1", std::nullopt, {}},
        {"POST / HTTP/1.1", std::nullopt, {}},
        {"HEAD / HTTP/1.1", std::nullopt, {}},
        {"GET", std::nullopt, {}},
        {"", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        auto r = parse_loopback_request(c.head);
        ASSERT_EQ(r.has_value(), c.path.has_value());
        if (!r) continue;
        EXPECT_EQ(r->path, *c.path);
        EXPECT_EQ(r->query, c.query);
    }
}

TEST(LoopbackRequest, PageEscapesItsTexts) {
    EXPECT_EQ(kelo::html::html_escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;\"d'");
    EXPECT_EQ(kelo::html::html_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(loopback_page_html("<b>T</b>", "m & n"),
              "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Kelo Client</title></head>"
              "<body style=\"font-family:sans-serif;max-width:32em;margin:4em auto;text-align:center\">"
              "<h2>&lt;b&gt;T&lt;/b&gt;</h2><p>m &amp; n</p></body></html>");
    EXPECT_EQ(loopback_response("404 Not Found", ""),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
              "Connection: close\r\nCache-Control: no-store\r\n\r\n");
}

TEST(SignInHelpers, TokensChallengeAndQuery) {
    auto a = random_url_token(48), b = random_url_token(48);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(random_url_token(24).size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_of("=+/"), std::string::npos);
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(url_with_query("https://h/p", {{"a", "x y@z"}, {"b", "-._~é"}}), "https://h/p?a=x%20y%40z&b=-._~%C3%A9");
}

TEST(TokenResponse, ReadsTheRecordForms) {
    auto ms = [](std::string_view body) { return read_token_response(body); };  // Microsoft's and Google's
    auto r =
        ms(R"({"access_token":"a","expires_in":3600,"scope":"s","token_type":"Bearer","ext_expires_in":{"x":[1]}})");
    EXPECT_EQ(r.access_token, "a");
    EXPECT_EQ(r.expires_in, 3600u);
    EXPECT_EQ(r.scope, "s");
    EXPECT_EQ(ms(R"({"error":"e","error_description":"d"})").error_description, "d");
    EXPECT_EQ(ms(R"({"error":"e","error_description":"d"})").error, "e");
    EXPECT_EQ(ms(R"({"expires_in":18446744073709551615})").expires_in, 18446744073709551615ull);
    EXPECT_FALSE(ms(R"({"expires_in":null})").expires_in);
    auto arr = ms(R"(["a", 5, "r", null, null, null, null])");
    EXPECT_EQ(arr.access_token, "a");
    EXPECT_EQ(arr.expires_in, 5u);
    EXPECT_EQ(arr.refresh_token, "r");
    EXPECT_EQ(ms("{\"access_token\":\"a\"} \r\n").access_token, "a");
    // Anything that is not the record counts as an answer with every field absent.
    for (std::string_view bad : {R"({"expires_in":"3600"})", R"({"expires_in":-1})", R"({"expires_in":1.5})",
                                 R"({"scope":"a","scope":"b"})", R"(["a", 5, "r", null, null, null])",
                                 R"({"access_token":"a"} x)", "<html>500</html>", "", R"({"access_token":5})"}) {
        SCOPED_TRACE(bad);
        auto x = ms(bad);
        EXPECT_FALSE(x.access_token || x.expires_in || x.scope || x.error);
    }
    EXPECT_FALSE(ms(R"({"Scope":"a"})").scope);
}

TEST(TokenResponse, ExpiryAndReuseMargin) {
    auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(token_expiry(std::nullopt, now), now + 3600s);
    EXPECT_EQ(token_expiry(30, now), now + 30s);
    EXPECT_EQ(token_expiry(std::numeric_limits<std::uint64_t>::max(), now), SteadyTime::max());
    EXPECT_EQ(token_expiry(std::uint64_t{1} << 62, now), SteadyTime::max());
    EXPECT_FALSE(reusable(CachedAccessToken{"t", now + 60s}, now));
    EXPECT_TRUE(reusable(CachedAccessToken{"t", now + 61s}, now));
    EXPECT_TRUE(reusable(CachedAccessToken{"t", SteadyTime::max()}, now));
    EXPECT_FALSE(reusable(std::nullopt, now));
}

TEST(IdClaims, MicrosoftAddressAndName) {
    struct Case {
        std::string token;
        std::string result;  // "email|name" or the failure text
    };
    const std::string invalid = "A Microsoft devolveu uma identidade inválida.";
    const std::string no_email = "A Microsoft não informou o e-mail da conta.";
    const Case cases[] = {
        {id_token_with(R"({"email":" ana@x.com ","name":" Ana "})"), "ana@x.com| Ana "},
        {id_token_with(R"({"email":"  ","preferred_username":"bia@x.com"})"), "bia@x.com|"},
        {id_token_with(R"({"email":"bia","preferred_username":"bia@x.com"})"), "bia@x.com|"},
        {id_token_with(R"({"email":"ana@x.com"})", true), "ana@x.com|"},
        {"h." + kelo::text::base64_encode(R"({"email":"ana@x.com"})", kelo::text::Base64Alphabet::Url, false),
         "ana@x.com|"},
        {id_token_with(R"({"name":"Ana"})"), no_email},
        {"semponto", invalid},
        {"h.***.s", invalid},
        {id_token_with(R"([1])"), invalid},
        {id_token_with(R"({"email":5})"), invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        auto r = read_microsoft_id_claims(c.token);
        EXPECT_EQ(r ? r->email + "|" + r->display_name : r.error(), c.result);
    }
}

TEST(IdClaims, GoogleNeedsAVerifiedAddress) {
    const std::string unverified = "O e-mail desta conta Google não está verificado.";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"email":"ana@gmail.com","email_verified":true,"name":"Ana"})", "ana@gmail.com|Ana"},
        {R"({"email":"ana@gmail.com","email_verified":"true"})", "ana@gmail.com|"},
        {R"({"email":"ana@gmail.com","email_verified":"True"})", unverified},
        {R"({"email":"ana@gmail.com","email_verified":1})", unverified},
        {R"({"email":"ana@gmail.com","email_verified":null})", unverified},
        {R"({"email":"ana@gmail.com"})", unverified},
        {R"({"email":"ana","email_verified":true})", "O Google não informou o e-mail da conta."},
        {R"("x")", "O Google devolveu uma identidade inválida."},
    };
    for (const auto& [payload, want] : cases) {
        SCOPED_TRACE(payload);
        auto r = read_google_id_claims(id_token_with(payload));
        EXPECT_EQ(r ? r->email + "|" + r->display_name : r.error(), want);
    }
}

TEST(IdentityErrors, MicrosoftTextsAndClasses) {
    const std::string approval =
        "A sua empresa precisa aprovar o Kelo uma vez. Envie ao TI o link de aprovação que aparece no formulário e "
        "tente de novo depois.";
    struct Case {
        std::string error, description, text;
        AadErrorClass cls;
    };
    const Case cases[] = {
        {"access_denied", "AADSTS65004: declined",
         "Você não aceitou as permissões do Kelo. Clique em “Entrar com Microsoft” de novo e aceite para conectar a "
         "conta.",
         AadErrorClass::Other},
        {"access_denied", "",
         "O login não foi concluído. Se a Microsoft pediu aprovação do administrador, envie ao TI o link de "
         "aprovação que aparece abaixo e tente de novo depois que ele aprovar.",
         AadErrorClass::Other},
        {"consent_required", "", approval, AadErrorClass::Reconnect},
        {"invalid_grant", "", "A Microsoft recusou o login (invalid_grant).", AadErrorClass::Reconnect},
        {"invalid_grant", "AADSTS65001: consent", approval, AadErrorClass::AdminConsent},
        {"x", "AADSTS90095: admin", approval, AadErrorClass::Other},
        {"x", "AADSTS53001: device",
         "Uma regra da sua empresa (Acesso Condicional) bloqueou o login neste computador. Fale com o TI.",
         AadErrorClass::Other},
        {"x", "AADSTS700016: app", "A Microsoft não encontrou o app Kelo. Atualize o Kelo Client.",
         AadErrorClass::Other},
        {"server_error", " Algo falhou. Trace 1", "A Microsoft recusou o login (Algo falhou).", AadErrorClass::Other},
        {"server_error", ".começa", "A Microsoft recusou o login (server_error).", AadErrorClass::Other},
        {"server_error", "Falha em a@b.com hoje", "A Microsoft recusou o login (Falha em a@b).", AadErrorClass::Other},
        {"server_error", "linha\r\nsegunda", "A Microsoft recusou o login (linha).", AadErrorClass::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error + " / " + c.description);
        EXPECT_EQ(aad_error_message(c.error, c.description), c.text);
        EXPECT_EQ(classify_aad_error(c.error, c.description), c.cls);
    }
}

TEST(IdentityErrors, GoogleTexts) {
    EXPECT_EQ(google_error_message("access_denied"), "Você não autorizou o acesso.");
    EXPECT_EQ(google_error_message("org_internal", "ignored"),
              "Este app do Google só aceita contas da organização que o criou; a sua conta não pode usá-lo. Use uma "
              "senha de app.");
    EXPECT_TRUE(google_error_message("admin_policy_enforced").starts_with("O administrador do Google Workspace"));
    EXPECT_EQ(google_error_message("invalid_scope"), "O Google recusou o login (invalid_scope).");
}

TEST(AuthorizeUrl, MicrosoftAndGoogleParameters) {
    auto cfg = build_microsoft_oauth_config(
        {"11111111-2222-3333-4444-555555555555", "https://l/common/oauth2/v2.0/authorize", "https://l/t"});
    ASSERT_TRUE(cfg);
    EXPECT_EQ(kMicrosoftSignInScope.size(), 160u);
    EXPECT_EQ(kMicrosoftImapScope.size(), 63u);
    EXPECT_EQ(kMicrosoftGraphScope.size(), 90u);
    std::string base =
        "https://l/common/oauth2/v2.0/"
        "authorize?client_id=11111111-2222-3333-4444-555555555555&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000"
        "&response_type=code&response_mode=query&scope=openid%20email%20profile%20offline_access%20https%3A%2F%2F"
        "outlook.office.com%2FIMAP.AccessAsUser.All%20https%3A%2F%2Fgraph.microsoft.com%2FMail.Send%20https%3A%2F%2F"
        "graph.microsoft.com%2FUser.Read&code_challenge=ch&code_challenge_method=S256&state=st&prompt=select_account";
    EXPECT_EQ(microsoft_authorize_url(*cfg, "http://127.0.0.1:5000", "ch", "st", std::nullopt), base);
    EXPECT_EQ(microsoft_authorize_url(*cfg, "http://127.0.0.1:5000", "ch", "st", std::string("  \t")), base);
    EXPECT_EQ(microsoft_authorize_url(*cfg, "http://127.0.0.1:5000", "ch", "st", std::string(" ana@x.com ")),
              base + "&login_hint=ana%40x.com");
    EXPECT_FALSE(build_microsoft_oauth_config({"", "a", "b"}));

    auto g = build_google_oauth_client("id.apps.googleusercontent.com", std::nullopt,
                                       {"https://g/auth", "https://g/token", "", ""});
    EXPECT_EQ(google_authorize_url(*g, google_mail_profile(), "http://127.0.0.1:7", "ch", "st", std::string(" a@b.c ")),
              "https://g/auth?client_id=id.apps.googleusercontent.com&redirect_uri=http%3A%2F%2F127.0.0.1%3A7"
              "&response_type=code&scope=openid%20email%20profile%20https%3A%2F%2Fmail.google.com%2F"
              "&code_challenge=ch&code_challenge_method=S256&state=st&access_type=offline&prompt=consent"
              "&login_hint=a%40b.c");
}

TEST(SignInSlot, OneCurrentAttemptPerSlot) {
    SignInCancelSlot slot, other;
    slot.cancel();  // nothing running: nothing happens
    EXPECT_FALSE(slot.current());
    auto first = slot.begin();
    EXPECT_EQ(first.generation, 1u);
    auto second = slot.begin();
    EXPECT_TRUE(first.cancel->cancelled());
    EXPECT_FALSE(second.cancel->cancelled());
    slot.finish(first.generation);  // a late finish leaves the newer attempt alone
    EXPECT_EQ(slot.current(), second.generation);
    slot.cancel();
    EXPECT_TRUE(second.cancel->cancelled());
    EXPECT_FALSE(slot.current());
    slot.cancel();
    auto third = slot.begin();
    slot.finish(third.generation);
    EXPECT_FALSE(third.cancel->cancelled());
    EXPECT_FALSE(slot.current());
    EXPECT_EQ(third.generation, 3u);
    EXPECT_EQ(other.begin().generation, 1u);  // slots count on their own
}

TEST(PendingSignIns, LiveLessThanFifteenMinutes) {
    PendingSignIns p("expirou");
    auto t0 = std::chrono::steady_clock::now();
    auto id = p.complete({"rt", "at", t0 + 1h, "ana@x.com", "Ana"}, t0);
    EXPECT_EQ(id.size(), 32u);
    ASSERT_TRUE(p.take(id, t0 + 899s + 900ms));
    EXPECT_EQ(p.take(id, t0 + 899s)->refresh_token, "rt");  // taking twice works
    EXPECT_EQ(p.take(id, t0 + 900s).error(), "expirou");
    EXPECT_EQ(p.size(), 0u);  // the expired entry is gone, not kept until the next sign-in
    EXPECT_EQ(p.take("nada", t0).error(), "expirou");

    auto old = p.complete({"r1", "a1", t0, "a@x", ""}, t0);
    auto fresh = p.complete({"r2", "a2", t0, "b@x", ""}, t0 + 950s);
    EXPECT_FALSE(p.take(old, t0 + 950s));
    EXPECT_EQ(p.claim(fresh, t0 + 951s)->refresh_token, "r2");
    EXPECT_FALSE(p.take(fresh, t0 + 951s));  // claimed: removed
}
