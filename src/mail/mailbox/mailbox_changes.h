#pragma once
// The user's changes to one message of an account: its seen and flagged
// marks, and its deletion (into the account's trash folder, or removed for
// good). The server step must succeed, there is no offline answer; the
// cache is then brought in line (a failure there only logged). Failures are
// MailErrors for the command to put into words.
#include <optional>

#include "framework/app.h"
#include "mail/cache/cache_summaries.h"
#include "mail/error.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"

namespace kelo::mail {

// Neither flag given: no server step, only the cache step.
MailResult<void> set_message_flags(fw::App& app, MailState& state, MailSignInState& signin, const MessageKey& key,
                                   std::optional<bool> seen, std::optional<bool> flagged);

// Once the copy into the trash was sent, a lost connection is not met with
// a second copy.
MailResult<void> delete_message(fw::App& app, MailState& state, MailSignInState& signin, const MessageKey& key);

}  // namespace kelo::mail
