#pragma once
// The account test: whether the account can receive (IMAP login and
// LOGOUT) and send (an SMTP connection test, or for Microsoft accounts a
// Graph probe), each retried once with a refreshed token when an OAuth login
// was refused. Nothing changes on the servers; only token caches may renew.
#include <chrono>
#include <expected>

#include "mail/accounts/account_access.h"
#include "mail/connections/graph.h"
#include "mail/error.h"
#include "model/mail_account.h"

namespace kelo::mail {

inline constexpr std::chrono::seconds kLogoutLimit{10};

std::expected<void, MailError> test_imap_account(const model::MailAccount& account, const MailCredential& credential);

std::expected<void, MailError> test_outgoing_account(const model::MailAccount& account,
                                                     const MailCredential& credential, const GraphEndpoint& graph = {});

struct ConnectionTests {
    std::expected<void, MailError> incoming, outgoing;
};

// Both tests at the same time; one failing never stops the other.
ConnectionTests join_connection_tests(const model::MailAccount& account, const MailCredential& credential,
                                      const GraphEndpoint& graph = {});

}  // namespace kelo::mail
