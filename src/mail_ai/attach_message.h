#pragma once
// Filing one stored message with a back-end document: the target checked,
// the message fetched whole from its account's server (its flags
// untouched), then uploaded as an ".eml" file after the session is released.
#include <string>
#include <string_view>

#include "api/backend_target.h"
#include "core/result.h"
#include "framework/app.h"
#include "mail/mail_state.h"
#include "mail/mailbox/account_steps.h"
#include "mail/signin_state.h"

namespace kelo::mail_ai {

// The stored file's id; failures as the user's text (attach.h).
Result<std::string> attach_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                   const api::BackendTarget& target, std::string_view collection,
                                   const mail::MessageKey& key, std::string_view target_id);

}  // namespace kelo::mail_ai
