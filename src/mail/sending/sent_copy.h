#pragma once
// The copy of a sent mail in the account's Sent folder: a fresh folder
// listing (LIST only) picks the first selectable folder of role sent, and
// APPEND stores the message there marked \Seen, with the server's own date;
// and which servers keep that copy themselves.
#include <expected>
#include <string_view>

#include "mail/connections/session_registry.h"
#include "mail/error.h"
#include "model/mail_account.h"
#include "net/imap/client.h"

namespace kelo::mail {

// True when stored, false when the account has no selectable Sent folder
// (nothing sent after the LIST). `mark` is set before the APPEND: a second
// run after it would store the mail twice.
std::expected<bool, MailError> append_to_sent(net::imap::Client& session, std::string_view message, RetryMark& mark,
                                              net::Deadline deadline);

// True when the IMAP or the SMTP host (ASCII case ignored) is the mail
// domain of Gmail, Microsoft 365 or Outlook.com, or a name under one of
// them: those servers store what was sent themselves.
bool provider_keeps_sent_copy(const model::MailAccount& account);

}  // namespace kelo::mail
