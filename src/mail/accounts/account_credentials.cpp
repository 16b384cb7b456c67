/*
 * Builds the credential of a stored account from its secret in the credential store and the
 * sign-in state. It can be built at once, or put off behind a login source that reads the store
 * when the first login is asked for. For Microsoft accounts the credential also carries a callback
 * that writes a renewed refresh token back under the same account id, so later reads find the
 * current one.
 */
#include "mail/accounts/account_credentials.h"

#include <mutex>
#include <optional>

#include "core/log.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/app_passwords.h"
#include "mail/error.h"
#include "text/redact.h"

namespace kelo::mail {

// The callback shares ownership of the store and keeps its own copy of the id, so it may run after
// the caller has returned. A failed write is logged and also handed back to whoever renewed the
// token.
signin::RenewedCallback save_renewed_authorization(std::shared_ptr<platform::CredentialStore> credentials,
                                                   std::string account_id) {
    return std::make_shared<const std::function<Result<void>(const std::string&)>>(
        [credentials = std::move(credentials), id = std::move(account_id)](const std::string& token) -> Result<void> {
            auto r = store_account_secret(*credentials, id, token);
            if (!r) {
                // The token itself is taken out of the error text first, then the general
                // redaction runs over what remains.
                logf("[mail] conta {}: autorização renovada não gravada: {}", id,
                     text::redact(text::redact_exact(r.error(), token)));
                return r;
            }
            return {};
        });
}

// Two kinds of absence are kept apart: a store that could not be read returns its own error, while
// a readable store without a secret gives a message for the account's login type telling the user
// how to supply it.
Result<MailCredential> account_credentials(MailSignInState& signin,
                                           const std::shared_ptr<platform::CredentialStore>& credentials,
                                           const model::MailAccount& account) {
    auto secret = read_account_secret(*credentials, account.id);
    if (!secret) return fail(secret.error());
    switch (account.auth) {
        case model::MailAuth::password:
            if (!*secret) return fail("A senha desta conta não está no chaveiro; edite a conta e informe a senha.");
            return PasswordCredential{normalize_account_password(account, **secret)};
        case model::MailAuth::oauth_google: {
            if (!*secret)
                return fail(
                    "A autorização do Google desta conta não está no chaveiro; edite a conta e clique em “Reconectar "
                    "com Google”.");
            auto state = signin.google.token_state_for(account.id);
            auto client = signin.google.client_or_error();
            if (!client) return fail(client.error());
            // Google's refresh token travels in the credential, next to the token state.
            return signin::GoogleCredential{account.username, std::move(**secret), std::move(state),
                                            std::move(*client)};
        }
        case model::MailAuth::oauth_microsoft: {
            if (!*secret)
                return fail(
                    "A autorização da Microsoft desta conta não está no chaveiro; edite a conta e clique em "
                    "“Reconectar com Microsoft”.");
            auto on_renewed = save_renewed_authorization(credentials, account.id);
            // Microsoft's refresh token goes into the token state instead, and the credential has
            // no field for it.
            auto state = signin.microsoft.token_state_for(account.id, std::move(**secret));
            auto config = signin.microsoft.config_or_error();
            if (!config) return fail(config.error());
            return signin::MicrosoftCredential{account.username, std::move(state), std::move(*config),
                                               std::move(on_renewed)};
        }
    }
    // Reached only when `auth` holds none of the three values above.
    return fail("Tipo de login da conta desconhecido.");
}

// Making the source touches no secret, so a missing one shows up as a Credential error of the
// login. `signin` is captured by reference and must outlive the source and its copies.
LoginSource account_login_source(MailSignInState& signin, std::shared_ptr<platform::CredentialStore> credentials,
                                 model::MailAccount account) {
    struct Read {
        std::mutex mu;
        std::shared_ptr<const LoginSource> source;  // none until a login was asked for
    };
    const bool is_password = account.auth == model::MailAuth::password;
    // Shared through a pointer, so copies of the login source use one credential and one lock.
    auto read = std::make_shared<Read>();
    return {is_password,
            [&signin, credentials = std::move(credentials), account = std::move(account),
             read](bool force) -> std::expected<MailLogin, MailError> {
                std::shared_ptr<const LoginSource> source;
                {
                    std::lock_guard lk(read->mu);
                    // Only a success is kept: after a failed read the next login tries the store
                    // again, while a credential once built serves all later logins of this source.
                    if (!read->source) {
                        auto credential = account_credentials(signin, credentials, account);
                        if (!credential)
                            return std::unexpected(
                                MailError{std::move(credential.error()), std::nullopt, MailErrorKind::Credential});
                        read->source = std::make_shared<const LoginSource>(login_source(std::move(*credential)));
                    }
                    // This copy of the pointer is used after the lock is released, so a slow
                    // refresh does not hold up another login at the mutex.
                    source = read->source;
                }
                // The token refresh runs outside the lock.
                return source->login(force);
            }};
}

}  // namespace kelo::mail
