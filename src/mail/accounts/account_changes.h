#pragma once
// Saving one mail account from the account form, with its secret, and
// deleting one with everything kept for it.
//
// A stored secret is used for an input only while the input's incoming and
// outgoing servers (host, port, security) and user name are the stored
// account's; otherwise the password must be given again, so a changed form
// never sends the stored password to another server.
//
// A save changes the secret and mail.json together: when mail.json cannot be
// written, the account entry and the previous secret are put back (a new
// account's secret is removed). The token states, the session slot and the
// IDLE watcher of the account follow only a save that was written, and the
// finished sign-in it used is then forgotten.
#include <string_view>

#include "core/result.h"
#include "framework/app.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"

namespace kelo::mail {

// The stored account (a blank id: a new one with a fresh id). "Conta de
// e-mail não encontrada." for an id no account has (or that was deleted
// meanwhile), "Informe a senha da conta." when the stored secret cannot
// serve the input.
Result<model::MailAccount> save_account(fw::App& app, MailState& state, MailSignInState& signin,
                                        const model::MailAccountInput& input);

// Purges the account's cached mail, then removes it from mail.json, then
// its secret, session, watcher, token states and INBOX mark (failures of
// those and of the purge only logged). An unknown id still clears what is
// kept under it; only a mail.json that cannot be written fails, and then the
// account stays, without its cached mail.
Result<void> delete_account(fw::App& app, MailState& state, MailSignInState& signin, std::string_view account_id);

}  // namespace kelo::mail
