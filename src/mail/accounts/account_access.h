#pragma once
// What an account logs in with (its MailCredential) and the login material
// of one IMAP or SMTP connection made from it: the password, or the user
// with a current OAuth access token for XOAUTH2.
#include <expected>
#include <string>
#include <variant>

#include "mail/connections/imap_connect.h"
#include "mail/error.h"
#include "model/mail_account.h"
#include "signin/google_token.h"
#include "signin/microsoft_token.h"
#include "signin/refresh_error.h"

namespace kelo::mail {

struct PasswordCredential {
    std::string password;
};

using MailCredential = std::variant<PasswordCredential, signin::GoogleCredential, signin::MicrosoftCredential>;

// A failed refresh of an `auth` account (oauth_google or oauth_microsoft) as
// a mail failure with the same text and no advice. Microsoft's refusals are
// rejected logins and no answer from it a lost connection; every failure of
// a Google refresh is a plain message (kind Other).
MailError refresh_mail_error(model::MailAuth auth, signin::RefreshError error);

// A password as it is (`force` plays no part); Google through its refresh;
// Microsoft through the IMAP-resource refresh. Refresh errors keep their
// text (refresh_mail_error).
std::expected<MailLogin, MailError> account_access_token(const MailCredential& credential, bool force);

// The credential as the IMAP connection's login source: a rejected OAuth
// login is retried once with a forced refresh.
LoginSource login_source(MailCredential credential);

}  // namespace kelo::mail
