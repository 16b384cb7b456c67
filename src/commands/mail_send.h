#pragma once
// The send command: one mail written in the front end, sent by
// mail::send_mail (mail/sending/send.h).
#include "core/result.h"
#include "framework/app.h"
#include "mail/connections/graph.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "model/mail_message.h"

namespace kelo::commands {

Result<void> mail_send(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                       const model::OutgoingMail& mail, const mail::GraphEndpoint& graph = {});

}  // namespace kelo::commands
