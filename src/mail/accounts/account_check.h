#pragma once
// Testing the account form's input before it is saved: both servers are
// asked to accept the login, with the password typed, the stored secret of
// the same account (only for the same servers and user, see
// same_login_target), or the finished sign-in. Nothing is stored: a
// sign-in under test gets token states of its own and no renewal is
// written anywhere.
#include "core/result.h"
#include "framework/app.h"
#include "mail/connections/graph.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"

namespace kelo::mail {

// Succeeds when both servers accept the login; else the failures' joined
// text (incoming first, see join_unique_lines).
Result<void> test_account(fw::App& app, MailSignInState& signin, const model::MailAccountInput& input,
                          const GraphEndpoint& graph = {});

}  // namespace kelo::mail
