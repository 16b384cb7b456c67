/*
 * Hands out access tokens for one account, from the cache when possible and otherwise by trading
 * the refresh token. A caller locks its resource's slot first and the shared refresh token second,
 * so IMAP and Graph can serve cached tokens side by side while their refreshes run one after the
 * other. Endpoint errors are mapped to refresh errors with texts for the user, and a rotated
 * refresh token is offered to the renewal callback until it is stored.
 */
#include "signin/microsoft_token.h"

#include <fmt/format.h>

namespace kelo::signin {
namespace {

// A missing company approval becomes Rejected, not Revoked, since reconnecting the account would
// not settle it; only the text tells it from other refusals.
RefreshError token_error(const MicrosoftTokenError& e) {
    using Kind = MicrosoftTokenError::Kind;
    switch (e.kind) {
        case Kind::Reconnect:
            return {RefreshError::Kind::Revoked,
                    "A autorização da Microsoft expirou ou foi revogada. Edite a conta e clique em “Reconectar com "
                    "Microsoft”."};
        case Kind::AdminConsent:
            return {RefreshError::Kind::Rejected,
                    "A sua empresa precisa aprovar o Kelo uma vez. Envie ao TI o link de aprovação que aparece no "
                    "formulário e tente de novo depois."};
        case Kind::Network: return {RefreshError::Kind::Network, e.text};
        case Kind::Rejected:
            return {RefreshError::Kind::Rejected, fmt::format("A Microsoft recusou renovar o acesso ({}).", e.text)};
    }
    return {RefreshError::Kind::Other, e.text};
}

// Hands a rotated refresh token that is not stored yet to the callback again.
void store_unsaved_locked(MicrosoftTokenState& s, const RenewedCallback& on_renewed) {
    // The caller must hold refresh_mu, which guards both the flag and the token read here.
    if (!s.refresh_unsaved || !on_renewed) return;
    if ((*on_renewed)(s.refresh_token)) s.refresh_unsaved = false;
}

}  // namespace

std::string_view microsoft_resource_scope(MicrosoftResource resource) {
    return resource == MicrosoftResource::Imap ? kMicrosoftImapScope : kMicrosoftGraphScope;
}

std::expected<std::string, RefreshError> refresh_microsoft_token(const MicrosoftCredential& credential,
                                                                 MicrosoftResource resource, bool force) {
    MicrosoftTokenState& s = *credential.state;
    std::mutex& slot_mu = resource == MicrosoftResource::Imap ? s.imap_mu : s.graph_mu;
    std::optional<CachedAccessToken>& slot = resource == MicrosoftResource::Imap ? s.imap : s.graph;

    std::lock_guard slot_lock(slot_mu);
    // Checked under the slot lock: a caller that waited while another refreshed the same resource
    // finds the new token here and sends no request, unless it forces one.
    if (!force && reusable(slot)) {
        // A cached token never waits for the other resource's refresh.
        if (std::unique_lock refresh_lock(s.refresh_mu, std::try_to_lock); refresh_lock.owns_lock())
            store_unsaved_locked(s, credential.on_renewed);
        return slot->access_token;
    }
    std::lock_guard refresh_lock(s.refresh_mu);
    // Tried before the request, because the answer may rotate the token again and replace the
    // unsaved one.
    store_unsaved_locked(s, credential.on_renewed);
    auto answer = microsoft_token_request({{"grant_type", "refresh_token"},
                                           {"refresh_token", s.refresh_token},
                                           {"scope", std::string(microsoft_resource_scope(resource))}},
                                          *credential.config);
    if (!answer) return std::unexpected(token_error(answer.error()));
    if (!answer->access_token || answer->access_token->empty())
        return std::unexpected(RefreshError{RefreshError::Kind::Other, "A Microsoft não devolveu o acesso."});
    SteadyTime expires_at = token_expiry(answer->expires_in);
    // An answer with no refresh token, an empty one or the same one keeps the current token and
    // does not call the callback.
    if (answer->refresh_token && !answer->refresh_token->empty() && *answer->refresh_token != s.refresh_token) {
        // Having no callback counts as stored, so the flag is not left set with nobody to clear
        // it.
        bool stored = !credential.on_renewed || static_cast<bool>((*credential.on_renewed)(*answer->refresh_token));
        s.refresh_token = std::move(*answer->refresh_token);
        s.refresh_unsaved = !stored;
    }
    // The slot takes a copy, since the return below moves the string out of the answer.
    slot = CachedAccessToken{*answer->access_token, expires_at};
    return std::move(*answer->access_token);
}

}  // namespace kelo::signin
