#pragma once
// Sending one mail written in the front end: the pending attachments it
// names are read (files from disk, parts of stored messages fetched again,
// each message once), the message is built and goes out by Microsoft Graph
// for Microsoft accounts and by SMTP for all others; then a copy is stored
// in Sent unless the provider keeps one itself. The copy never changes the
// answer, and the pending attachments are forgotten only after the
// transport accepted the mail.
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "framework/app.h"
#include "mail/graph.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "model/mail_message.h"

namespace kelo::commands {

// True when the IMAP or the SMTP host (ASCII case ignored) is the mail
// domain of Gmail, Microsoft 365 or Outlook.com, or a name under one of
// them: those servers store what was sent themselves.
bool provider_keeps_sent_copy(const model::MailAccount& account);

// -> null
Result<nlohmann::ordered_json> mail_send(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                         const model::OutgoingMail& mail, const mail::GraphEndpoint& graph = {});

}  // namespace kelo::commands
