#pragma once
// How a stored account logs in: its secret read from the credential store
// and, by the account's sign-in kind, turned into a MailCredential tied to
// the per-account token states of the sign-in state. A Microsoft credential
// carries the callback that writes a renewed refresh token back.
#include <memory>
#include <string>

#include "core/result.h"
#include "mail/accounts/account_access.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "platform/credential_store.h"

namespace kelo::mail {

// Never contacts a server. A missing token state is created (and kept) on the way.
Result<MailCredential> account_credentials(MailSignInState& signin,
                                           const std::shared_ptr<platform::CredentialStore>& credentials,
                                           const model::MailAccount& account);

// The account's login source that reads its secret only when a connection
// asks for a login, and then once for every later login of the source. A
// secret or an OAuth client that cannot be read is a MailError of kind
// Credential carrying account_credentials' text. `signin` must outlive the
// source.
LoginSource account_login_source(MailSignInState& signin, std::shared_ptr<platform::CredentialStore> credentials,
                                 model::MailAccount account);

// Stores a renewed refresh token as the account's secret; a failure is
// written to standard error ("[mail] conta {id}: autorização renovada não
// gravada: {reason}") and reported to the caller, which keeps the token.
signin::RenewedCallback save_renewed_authorization(std::shared_ptr<platform::CredentialStore> credentials,
                                                   std::string account_id);

}  // namespace kelo::mail
