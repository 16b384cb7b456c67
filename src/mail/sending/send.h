#pragma once
// Sending one mail written in the front end: the pending attachments it
// names are read (files from disk, parts of stored messages fetched again,
// each message once), the message is built and goes out by Microsoft Graph
// for Microsoft accounts and by SMTP for all others, a refused OAuth token
// renewed once; then a copy is stored in Sent unless Graph or the provider
// keeps one itself (see provider_keeps_sent_copy). The copy never changes
// the outcome, and the pending attachments are forgotten only after the
// transport accepted the mail. Failures are MailErrors for the command to
// put into words.
#include "framework/app.h"
#include "mail/connections/graph.h"
#include "mail/error.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_message.h"

namespace kelo::mail {

MailResult<void> send_mail(fw::App& app, MailState& state, MailSignInState& signin, const model::OutgoingMail& mail,
                           const GraphEndpoint& graph = {});

}  // namespace kelo::mail
