/*
 * Carries a Google sign-in from the browser to a pending session, and keeps the client and the
 * per-account token states. run_google_sign_in calls google_browser_sign_in, which takes the
 * current client, waits for the browser's redirect and passes the grant to exchange_google_code.
 * The checked tokens and identity come back as a PendingSignIn, which is stored in the state under
 * a session id. The client and the token-state map have a mutex each, and no method here holds
 * both at once.
 */
#include "signin/google_signin.h"

#include <algorithm>

#include <fmt/format.h>

#include "json/json.h"
#include "signin/signin_helpers.h"
#include "text/unicode_space.h"

namespace kelo::signin {

void GoogleSignInState::set_client(SharedGoogleClient client) {
    {
        std::lock_guard lk(client_mu_);
        // The swap leaves the previous client in the parameter, so destroying it, if this was the
        // last reference, need not happen while client_mu_ is held.
        client_.swap(client);
    }
    client.reset();  // the previous client, released outside the lock
    // Clearing comes after the swap, so a token state created in between under the old client is
    // dropped too.
    std::lock_guard lk(states_mu_);
    states_.clear();
}

// Returns a copy of the shared pointer: a caller keeps its client alive and unchanged even if
// set_client replaces it meanwhile.
SharedGoogleClient GoogleSignInState::client() const {
    std::lock_guard lk(client_mu_);
    return client_;
}

Result<SharedGoogleClient> GoogleSignInState::client_or_error() const {
    auto c = client();
    if (!c) return fail(std::string(kGoogleClientMissing));
    return c;
}

// The returned pointer shares ownership, so a caller may go on using a state after it was replaced
// or forgotten; what it caches there is then no longer found through the map.
std::shared_ptr<GoogleTokenState> GoogleSignInState::token_state_for(const std::string& account_id) {
    std::lock_guard lk(states_mu_);
    auto& slot = states_[account_id];
    if (!slot) slot = std::make_shared<GoogleTokenState>();
    return slot;
}

// Puts a new object in the map instead of writing into the old one. That avoids waiting for the
// old state's own lock, which a refresh holds during its request, and such a refresh cannot
// overwrite the new token when it finishes.
void GoogleSignInState::put_token_state(const std::string& account_id, CachedAccessToken token) {
    auto fresh = std::make_shared<GoogleTokenState>(std::move(token));
    std::lock_guard lk(states_mu_);
    states_.insert_or_assign(account_id, std::move(fresh));
}

void GoogleSignInState::forget_token_state(const std::string& account_id) {
    std::lock_guard lk(states_mu_);
    if (auto it = states_.find(account_id); it != states_.end()) states_.erase(it);
}

model::GoogleClientInfo apply_google_oauth_client(platform::CredentialStore& credentials,
                                                  platform::SettingsStores& stores, const GoogleEndpoints& endpoints,
                                                  std::span<GoogleSignInState* const> states) {
    // One load serves all states, so they share the same client object. When none is available the
    // null pointer is handed on as well, and client_or_error then fails.
    auto loaded = load_google_oauth_client(credentials, stores, endpoints);
    for (auto* s : states)
        if (s) s->set_client(loaded.client);
    return loaded.info;
}

const GoogleSignInProfile& google_mail_profile() {
    // The required scope must be spelled exactly as in the scope string, because
    // exchange_google_code compares whole names. "openid email profile" is requested for the
    // identity claims but not insisted on.
    static const GoogleSignInProfile profile{
        "openid email profile https://mail.google.com/",
        {"https://mail.google.com/"},
        "Você não marcou a permissão de acesso ao Gmail. Entre de novo e marque a opção de ler, escrever e enviar "
        "e-mails."};
    return profile;
}

std::string google_authorize_url(const GoogleOAuthClient& client, const GoogleSignInProfile& profile,
                                 std::string_view redirect_uri, std::string_view code_challenge, std::string_view state,
                                 const std::optional<std::string>& login_hint) {
    // "offline" asks for a refresh token, and "consent" makes Google issue one again for an
    // account that has already approved the app; exchange_google_code fails without it.
    std::vector<std::pair<std::string, std::string>> q = {
        {"client_id", client.client_id},
        {"redirect_uri", std::string(redirect_uri)},
        {"response_type", "code"},
        {"scope", profile.scope},
        {"code_challenge", std::string(code_challenge)},
        {"code_challenge_method", "S256"},
        {"state", std::string(state)},
        {"access_type", "offline"},
        {"prompt", "consent"},
    };
    if (login_hint) {
        std::string_view hint = text::trim_unicode_space(*login_hint);
        if (!hint.empty()) q.emplace_back("login_hint", std::string(hint));
    }
    return url_with_query(client.authorization_url, q);
}

std::string google_error_message(std::string_view error, std::string_view) {
    if (error == "access_denied") return "Você não autorizou o acesso.";
    if (error == "admin_policy_enforced")
        return "O administrador do Google Workspace da sua empresa bloqueou este app. Peça para liberar o Kelo "
               "Client no Admin Console (Segurança › Controles de API) ou use uma senha de app.";
    if (error == "org_internal")
        return "Este app do Google só aceita contas da organização que o criou; a sua conta não pode usá-lo. Use uma "
               "senha de app.";
    return fmt::format("O Google recusou o login ({}).", error);
}

Result<GoogleIdentity> read_google_id_claims(std::string_view id_token) {
    constexpr std::string_view kInvalid = "O Google devolveu uma identidade inválida.";
    auto payload = id_token_payload(id_token);
    if (!payload) return fail(std::string(kInvalid));
    auto claims = json::from_text<GoogleIdClaims>(*payload);
    if (!claims) return fail(std::string(kInvalid));
    if (!claims->email || claims->email->find('@') == std::string::npos)
        return fail("O Google não informou o e-mail da conta.");
    // The claim is accepted as a boolean or as text, but only true and exactly "true" count;
    // "True" or the number 1 is treated as unverified.
    const auto& v = claims->email_verified;
    bool verified = (v.is_boolean() && v.get<bool>()) || (v.is_string() && v.get<std::string>() == "true");
    if (!verified) return fail("O e-mail desta conta Google não está verificado.");
    return GoogleIdentity{*claims->email, claims->name.value_or("")};
}

namespace {

// Splits at single separators and skips empty pieces. For "openid  email" with two spaces, j is 6
// and gives "openid", then i = j = 7 gives nothing, then 8 to 13 gives "email". The views point
// into the argument, which must outlive them.
std::vector<std::string_view> split_scopes(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find_first_of(" \t\r\n", i);
        if (j == std::string_view::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

}  // namespace

Result<PendingSignIn> exchange_google_code(const GoogleOAuthClient& client, const GoogleSignInProfile& profile,
                                           const AuthorizationGrant& grant) {
    auto answer = google_token_request(client, {{"grant_type", "authorization_code"},
                                                {"code", grant.code},
                                                {"code_verifier", grant.verifier},
                                                {"redirect_uri", grant.redirect_uri}});
    if (!answer) {
        const std::string& e = answer.error();
        if (e == "invalid_grant") return fail("O código do Google expirou ou já foi usado; entre de novo.");
        // The token request reports every failure as one string, so this prefix tells a finished
        // "no answer" message from a bare error code. Its wording must stay in step with
        // google_token_request.
        if (e.starts_with("Não consegui")) return fail(e);
        return fail(fmt::format("O Google recusou o login ({}).", e));
    }
    const auto& r = *answer;
    // OAuth lets a server leave out the scope when it granted what was asked, so an answer without
    // one passes. This check precedes the token checks, so a box left unticked gets its own
    // message.
    if (r.scope) {
        auto granted = split_scopes(*r.scope);
        for (const auto& need : profile.required_scopes)
            if (std::find(granted.begin(), granted.end(), need) == granted.end())
                return fail(profile.missing_scope_message);
    }
    if (!r.access_token || r.access_token->empty()) return fail("O Google não devolveu o acesso.");
    if (!r.refresh_token || r.refresh_token->empty())
        return fail(
            "O Google não devolveu a autorização permanente. Remova o acesso do Kelo Client em "
            "myaccount.google.com/permissions e entre de novo.");
    if (!r.id_token) return fail("O Google não informou o e-mail da conta.");
    auto who = read_google_id_claims(*r.id_token);
    if (!who) return fail(who.error());
    return PendingSignIn{*r.refresh_token, *r.access_token, token_expiry(r.expires_in), std::move(who->email),
                         std::move(who->display_name)};
}

Result<PendingSignIn> google_browser_sign_in(GoogleSignInState& state, platform::Opener& opener,
                                             const GoogleSignInProfile& profile,
                                             const std::optional<std::string>& login_hint, const SignInLimits& limits) {
    // The same client serves both the authorization address and the exchange, even if set_client
    // runs in between; Google accepts a code only from the client it was issued to.
    auto client = state.client_or_error();
    if (!client) return fail(client.error());
    // Lives until the function returns, so the attempt still occupies the slot during the code
    // exchange.
    SignInAttemptScope attempt(state.cancel_slot());
    BrowserSignIn how{opener,
                      [&](const AuthorizeRequest& r) {
                          return google_authorize_url(**client, profile, r.redirect_uri, r.code_challenge, r.state,
                                                      login_hint);
                      },
                      [](std::string_view e, std::string_view d) { return google_error_message(e, d); },
                      "O login com Google expirou (5 minutos sem resposta). Tente de novo.",
                      "Login com Google cancelado.",
                      limits};
    auto grant = authorize_in_browser(attempt.attempt(), how);
    if (!grant) return fail(grant.error());
    return exchange_google_code(**client, profile, *grant);
}

Result<model::OAuthSignInResult> run_google_sign_in(GoogleSignInState& state, platform::Opener& opener,
                                                    const std::optional<std::string>& login_hint,
                                                    const SignInLimits& limits) {
    auto signin = google_browser_sign_in(state, opener, google_mail_profile(), login_hint, limits);
    if (!signin) return fail(signin.error());
    // The e-mail and name are copied before the next line moves the whole sign-in into the pending
    // store. The result carries no token.
    model::OAuthSignInResult out{{}, signin->email, signin->display_name};
    out.session_id = state.pending().complete(std::move(*signin));
    return out;
}

}  // namespace kelo::signin
