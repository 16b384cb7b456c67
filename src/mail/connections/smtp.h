#pragma once
// An account's outgoing server: the connection test and the sending of one
// built message, each on a connection of its own (nothing is cached between
// sends). Failures are MailErrors labelled "SMTP (saída)"; a login the
// server refused is the login-rejection error, so an OAuth caller can retry
// once with a fresh token. Plain SMTP is allowed only to this machine, and
// then connects only to a loopback address.
#include <chrono>
#include <expected>

#include "core/cancel.h"
#include "mail/connections/imap_connect.h"
#include "mail/error.h"
#include "mail/sending/outgoing_message.h"
#include "model/mail_account.h"
#include "net/smtp_client.h"

namespace kelo::mail {

inline constexpr std::chrono::seconds kSmtpStepLimit{30};
inline constexpr std::chrono::seconds kSmtpTestLimit{60};
inline constexpr std::chrono::seconds kSmtpSendLimit{120};

struct SmtpTransport {
    net::SmtpServer server;
    net::SmtpLogin login;
    net::SmtpOptions options;
};

// The connection settings of `account` with `login`; plain security to any
// host but this machine is "SMTP (saída): conexão sem TLS só é permitida com localhost.".
std::expected<SmtpTransport, MailError> build_smtp_transport(const model::MailAccount& account, const MailLogin& login,
                                                             CancelPtr cancel = nullptr);

std::expected<void, MailError> test_smtp_account(const model::MailAccount& account, const MailLogin& login,
                                                 CancelPtr cancel = nullptr);

std::expected<void, MailError> send_via_smtp(const model::MailAccount& account, const MailLogin& login,
                                             const OutgoingMessage& message, CancelPtr cancel = nullptr);

MailError smtp_error_text(const model::MailAccount& account, const net::SmtpError& error);

}  // namespace kelo::mail
