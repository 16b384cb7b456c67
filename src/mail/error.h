#pragma once
// Mail failures as the user sees them: a Portuguese message that begins with
// the failing side's label, optional advice, and a kind by which the mail
// code decides what to keep and whether to retry. A MailError stays a value
// through the mail layer and becomes one text (user_text) only where a
// command answers; decisions are taken on its kind, never on its words. One
// constructor per kind of failure (IMAP client, TLS, network, rejected
// login, plain text), plus the address's domain that the provider detection
// needs.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/mail_account.h"
#include "net/byte_stream.h"
#include "net/imap/client.h"

namespace kelo::mail {

enum class MailErrorKind : std::uint8_t {
    Connection,     // lost connection, I/O failure, a deadline passed: the session goes
    Protocol,       // an answer the client cannot read or accept: the session goes
    Other,          // NO/BAD, TLS and network failures, plain texts: the session stays
    LoginRejected,  // the server or the identity provider refused the login
    Credential,     // the account's own login (its secret, the OAuth client) could not be read: nothing was asked
    Stale           // the message's key is outdated (its folder's UIDVALIDITY changed, or the message left the
                    // folder): the session stays, a cached copy of the message goes
};

struct MailError {
    std::string message;
    std::optional<std::string> advice;
    MailErrorKind kind = MailErrorKind::Other;
};

// What the mail operations answer: the value, or the failure still typed.
template <class T>
using MailResult = std::expected<T, MailError>;

enum class MailSide { Imap, Smtp };

std::string_view side_label(MailSide side);

MailError mail_error_text(std::string text);
// A text from a step outside the mail protocols (the account store, the
// cache, the pending attachments) as a failure of kind Other.
inline std::unexpected<MailError> mail_fail(std::string text) {
    return std::unexpected(mail_error_text(std::move(text)));
}
MailError tls_failure_error(MailSide side, std::string_view host, std::string_view cause);
// "{label}: conexão sem TLS só é permitida com localhost." (a plain
// connection asked for a host other than this machine).
MailError plain_connection_refused(MailSide side);
// A failed TCP connection, chosen by the error's kind (refused, timed out,
// name not found), never by the system's wording.
MailError network_failure_error(MailSide side, std::string_view host, std::uint16_t port, const net::IoError& error);
MailError explain_login_rejection(MailSide side, const model::MailAccount& account, std::string_view server_text);
// By the failure's kind; input the client refused to send is told as the
// client's ("o comando não foi enviado ao servidor"), never as the server's.
MailError imap_error(const net::imap::Error& error);

// The message, then a blank and the advice when there is one.
std::string user_text(const MailError& error);
// The messages in order, then the advice texts (one left out when equal to
// the one before it), one per line.
std::string join_unique_lines(std::span<const MailError> errors);

// The lower-cased domain after the last "@", or none.
std::optional<std::string> email_domain(std::string_view email);

// The reason in a server's refusal text (codes, status prefixes and second
// sentences cut away), as explain_login_rejection shows it.
std::string login_rejection_reason(std::string_view server_text);

}  // namespace kelo::mail
