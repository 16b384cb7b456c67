#pragma once
// What an account logs in with (its MailCredential) and the login material
// of one IMAP or SMTP connection made from it: the password, or the user
// with a current OAuth access token for XOAUTH2.
#include <expected>
#include <string>
#include <variant>

#include "mail/error.h"
#include "mail/google_token.h"
#include "mail/imap_connect.h"
#include "mail/microsoft_token.h"

namespace kelo::mail {

struct PasswordCredential {
    std::string password;
};

using MailCredential = std::variant<PasswordCredential, GoogleCredential, MicrosoftCredential>;

// A password as it is (`force` plays no part); Google through its refresh;
// Microsoft through the IMAP-resource refresh. Refresh errors come back unchanged.
std::expected<MailLogin, MailError> account_access_token(const MailCredential& credential, bool force);

// The credential as the IMAP connection's login source: a rejected OAuth
// login is retried once with a forced refresh.
LoginSource login_source(MailCredential credential);

}  // namespace kelo::mail
