#pragma once
// The account commands: saving one with its secret, deleting one with
// everything kept for it, testing one before it is saved (the operations of
// mail/accounts/account_changes.h and mail/accounts/account_check.h), and telling from an
// address whether it signs in with Microsoft or Google.
#include <functional>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "framework/app.h"
#include "mail/connections/graph.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "model/mail_results.h"

namespace kelo::commands {

// input: MailAccountInput -> the stored MailAccount
Result<model::MailAccount> mail_save_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                             const model::MailAccountInput& input);

// An unknown id still clears what is kept under it.
Result<void> mail_delete_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                 std::string_view account_id);

// Succeeds when both servers accept the login; else fails with the
// failures' joined text (incoming first). Nothing is stored.
Result<void> mail_test_account(fw::App& app, mail::MailSignInState& signin, const model::MailAccountInput& input,
                               const mail::GraphEndpoint& graph = {});

// The provider the MX hosts of a domain point at (none when the look-up
// fails or finds nothing).
using MxProviderLookup = std::function<std::optional<model::MailOAuthProvider>(std::string_view domain)>;

// email -> microsoft, google or none: the preset of the address's domain
// when it has one (no look-up), else its MX hosts.
std::optional<model::MailOAuthProvider> mail_detect_provider(std::string_view email, const MxProviderLookup& mx);

}  // namespace kelo::commands
