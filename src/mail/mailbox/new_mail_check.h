#pragma once
// The new-mail check of every account and the IDLE watchers that go with it.
// check_new_mail runs one check at a time (MailState::check_lock): it brings
// the watchers in line with the stored accounts, asks every INBOX for what
// arrived since its mark (mail/mailbox/new_mail.h), and saves the marks that moved;
// when they cannot be saved the previous marks are put back, so the messages
// found are reported again by the next check. A watcher tells of new mail in
// its INBOX by the event of mail/mailbox/news_event.h.
//
// The per-account texts in the report's `errors` are part of the answer the
// page shows (account_runs.h makes them); a failure of the whole check stays
// a MailError for the command to word.
#include <vector>

#include "framework/app.h"
#include "mail/error.h"
#include "mail/mail_state.h"
#include "mail/mailbox/account_runs.h"
#include "mail/signin_state.h"
#include "model/mail_results.h"

namespace kelo::mail {

// The messages found, newest first, and the accounts that failed, in account
// order. Fails when the accounts or the marks cannot be read or the marks
// that moved cannot be saved.
MailResult<model::NewMailReport> check_new_mail(fw::App& app, MailState& state, MailSignInState& signin);

// Stops the watchers of accounts no longer in `inputs` (all of them for an
// empty list) and keeps or starts one for every account whose credential
// could be read. The caller holds state.check_lock.
void sync_idle_watchers(fw::App& app, MailState& state, const std::vector<AccountRunInput>& inputs);

}  // namespace kelo::mail
