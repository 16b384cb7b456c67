#pragma once
// Opening one logged-in IMAP session for a mail account: the security mode
// of its incoming server (TLS, STARTTLS, plain to this machine only), the
// greeting, and LOGIN or AUTHENTICATE XOAUTH2. Every failure is a MailError
// labelled "IMAP (entrada)"; no password or token reaches one.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/cancel.h"
#include "mail/error.h"
#include "model/mail_account.h"
#include "net/imap/client.h"

namespace kelo::mail {

struct PasswordLogin {
    std::string password;
};
struct XOAuth2Login {
    std::string user;
    std::string access_token;
};
// What one IMAP or SMTP connection logs in with.
using MailLogin = std::variant<PasswordLogin, XOAuth2Login>;

// A connected, logged-in session; dropping it closes the connection without LOGOUT.
using ImapSession = std::unique_ptr<net::imap::Client>;

inline constexpr std::chrono::seconds kImapConnectLimit{30};

// One attempt, bounded by `deadline`; a cancel ends it at once.
std::expected<ImapSession, MailError> open_imap_session(const model::MailAccount& account, const MailLogin& login,
                                                        net::Deadline deadline, CancelPtr cancel = nullptr);

// open_imap_session under a limit of its own (30 s); running out of time is
// "IMAP (entrada): o servidor {host} não respondeu em {n} s." (Connection).
std::expected<ImapSession, MailError> connect_imap(const model::MailAccount& account, const MailLogin& login,
                                                   CancelPtr cancel = nullptr,
                                                   std::chrono::seconds limit = kImapConnectLimit);

// Where a connection gets its login: `force_refresh` asks an OAuth source
// for a new access token instead of a cached one.
struct LoginSource {
    bool is_password = true;
    std::function<std::expected<MailLogin, MailError>(bool force_refresh)> login;
};

// connect_imap with the source's login; a rejected OAuth login is tried once
// more with a freshly refreshed token (a password never is, nor any other failure).
std::expected<ImapSession, MailError> connect_imap_for_account(const model::MailAccount& account,
                                                               const LoginSource& source, CancelPtr cancel = nullptr);

// The raw XOAUTH2 initial response ("user=…\x01auth=Bearer …\x01\x01").
std::string xoauth2_initial_response(std::string_view user, std::string_view token);

}  // namespace kelo::mail
