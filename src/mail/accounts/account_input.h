#pragma once
// Turning the account form's input into the account to store and what
// becomes of its stored secret: a password account keeps or replaces its
// password; an OAuth account takes its address from the finished sign-in
// (or keeps its stored one) and the provider's preset servers.
#include <optional>
#include <string>
#include <variant>

#include "core/result.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "signin/pending_signin.h"

namespace kelo::mail {

struct KeepSecret {};
struct NewPassword {
    std::string password;
};
struct NewGoogleAuthorization {
    signin::PendingSignIn signin;
};
struct NewMicrosoftAuthorization {
    signin::PendingSignIn signin;
};
using AccountSecretChange = std::variant<KeepSecret, NewPassword, NewGoogleAuthorization, NewMicrosoftAuthorization>;

struct PreparedAccount {
    model::MailAccount account;
    AccountSecretChange secret;
};

// `stored`: the account with the input's id, none for a new one.
Result<PreparedAccount> prepare_account_input(const std::optional<model::MailAccount>& stored, model::MailAccount input,
                                              const std::optional<std::string>& password,
                                              const std::optional<signin::PendingSignIn>& signin);

// The password typed in the form as it is stored and sent (see
// normalize_account_password); none when absent or blank.
std::optional<std::string> given_password(const model::MailAccountInput& input);

// True when a stored secret may serve `input`: the same incoming and
// outgoing servers (host, port, security) and user name as `stored`.
bool same_login_target(const model::MailAccount& stored, const model::MailAccount& input);

// The finished sign-in named by the input's oauth_session, looked up by the
// account's kind (a blank or absent id, or a password account: none).
Result<std::optional<signin::PendingSignIn>> pending_sign_in_for(MailSignInState& state,
                                                                 const model::MailAccountInput& input);

}  // namespace kelo::mail
