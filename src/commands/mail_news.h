#pragma once
// The new-mail check of every account (mail/mailbox/new_mail_check.h) as a command.
#include "core/result.h"
#include "framework/app.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_results.h"

namespace kelo::commands {

// NewMailReport {messages: newest first, errors: in account order}
Result<model::NewMailReport> mail_check_new(fw::App& app, mail::MailState& state, mail::MailSignInState& signin);

}  // namespace kelo::commands
