/*
 * Carries a Microsoft sign-in from the browser to a parked result and keeps one shared token state
 * per account. The flow takes the configuration, opens a cancellable attempt, waits for the
 * browser's grant, trades the code for tokens and checks them, then hands the outcome to the
 * pending sign-ins and returns its session id. Failures travel up as texts for the user. The map
 * of token states is read and changed under its own mutex; callers get shared pointers, so a state
 * in use outlives its removal from the map.
 */
#include "signin/microsoft_signin.h"

#include <fmt/format.h>

#include "signin/microsoft_identity.h"
#include "text/ascii.h"

namespace kelo::signin {

Result<std::shared_ptr<const MicrosoftOAuthConfig>> MicrosoftSignInState::config_or_error() const {
    if (!config_) return fail(std::string(kMicrosoftUnavailable));
    return config_;
}

std::shared_ptr<MicrosoftTokenState> MicrosoftSignInState::token_state_for(const std::string& account_id,
                                                                           std::string refresh_token) {
    std::lock_guard lk(states_mu_);
    // Indexing inserts a null pointer for an unknown account, which the next line fills. Lookup
    // and creation share one lock, so two callers racing on a new account get the same state.
    auto& slot = states_[account_id];
    if (!slot) slot = std::make_shared<MicrosoftTokenState>(std::move(refresh_token));
    return slot;
}

void MicrosoftSignInState::put_token_state(const std::string& account_id, const PendingSignIn& signin) {
    auto fresh = new_microsoft_token_state(signin);
    std::lock_guard lk(states_mu_);
    // An operation still holding the earlier state finishes on that one; later lookups get the new
    // one.
    states_.insert_or_assign(account_id, std::move(fresh));
}

void MicrosoftSignInState::forget_token_state(const std::string& account_id) {
    std::lock_guard lk(states_mu_);
    // Drops only the map's reference; holders of the pointer keep a valid state.
    if (auto it = states_.find(account_id); it != states_.end()) states_.erase(it);
}

std::shared_ptr<MicrosoftTokenState> new_microsoft_token_state(const PendingSignIn& signin) {
    std::optional<CachedAccessToken> first;
    // An empty access token leaves the IMAP slot without a value, so the first use has to refresh.
    if (!signin.access_token.empty()) first = CachedAccessToken{signin.access_token, signin.expires_at};
    return std::make_shared<MicrosoftTokenState>(signin.refresh_token, std::move(first));
}

Result<PendingSignIn> exchange_microsoft_code(const MicrosoftOAuthConfig& config, const AuthorizationGrant& grant) {
    using Kind = MicrosoftTokenError::Kind;
    // The verifier and redirect address must belong to the same attempt as the code: the endpoint
    // compares them with the authorization request.
    auto answer = microsoft_token_request({{"grant_type", "authorization_code"},
                                           {"code", grant.code},
                                           {"code_verifier", grant.verifier},
                                           {"redirect_uri", grant.redirect_uri},
                                           {"scope", std::string(kMicrosoftImapScope)}},
                                          config);
    if (!answer) {
        switch (answer.error().kind) {
            case Kind::Reconnect: return fail("O código da Microsoft expirou ou já foi usado; entre de novo.");
            case Kind::AdminConsent:
                return fail(
                    "A sua empresa precisa aprovar o Kelo uma vez. Envie ao TI o link de aprovação que aparece no "
                    "formulário e tente de novo depois.");
            case Kind::Network: return fail(answer.error().text);
            case Kind::Rejected: return fail(fmt::format("A Microsoft recusou o login ({}).", answer.error().text));
        }
    }
    const auto& r = *answer;
    // A missing scope counts as nothing granted. Lowercasing and searching for a substring lets
    // "openid IMAP.AccessAsUser.All" match whatever its case, position or prefix.
    if (text::to_lower_ascii(r.scope.value_or("")).find("imap.accessasuser.all") == std::string::npos)
        return fail(
            "A Microsoft não liberou a leitura do e-mail (IMAP) para o Kelo. Entre de novo e aceite as permissões.");
    if (!r.access_token || r.access_token->empty()) return fail("A Microsoft não devolveu o acesso.");
    // Without a refresh token the account could not renew its access later, so the sign-in fails
    // now instead of at the first expiry.
    if (!r.refresh_token || r.refresh_token->empty())
        return fail("A Microsoft não devolveu a autorização permanente; entre de novo.");
    if (!r.id_token) return fail("A Microsoft não informou o e-mail da conta.");
    auto who = read_microsoft_id_claims(*r.id_token);
    if (!who) return fail(who.error());
    return PendingSignIn{*r.refresh_token, *r.access_token, token_expiry(r.expires_in), std::move(who->email),
                         std::move(who->display_name)};
}

Result<model::OAuthSignInResult> run_microsoft_sign_in(MicrosoftSignInState& state, platform::Opener& opener,
                                                       const std::optional<std::string>& login_hint,
                                                       const SignInLimits& limits) {
    auto config = state.config_or_error();
    if (!config) return fail(config.error());
    // The lambda bounds the attempt's scope: it ends on success and failure alike, before the
    // result is parked below.
    Result<PendingSignIn> signin = [&]() -> Result<PendingSignIn> {
        SignInAttemptScope attempt(state.cancel_slot());
        BrowserSignIn how{opener,
                          [&](const AuthorizeRequest& r) {
                              return microsoft_authorize_url(**config, r.redirect_uri, r.code_challenge, r.state,
                                                             login_hint);
                          },
                          aad_error_message,
                          "O login com Microsoft expirou (5 minutos sem resposta). Tente de novo.",
                          "Login com Microsoft cancelado.",
                          limits};
        auto grant = authorize_in_browser(attempt.attempt(), how);
        if (!grant) return fail(grant.error());
        return exchange_microsoft_code(**config, *grant);
    }();
    if (!signin) return fail(signin.error());
    // Email and name are copied here because the next statement moves the whole sign-in away.
    model::OAuthSignInResult out{{}, signin->email, signin->display_name};
    out.session_id = state.pending().complete(std::move(*signin));
    return out;
}

}  // namespace kelo::signin
