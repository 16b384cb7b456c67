#pragma once
// Keeping the mail accounts: saving one with its secret, deleting one with
// everything kept for it, testing one before it is saved, and telling from
// an address whether it signs in with Microsoft or Google.
//
// A stored secret is used for an input only while the input's incoming and
// outgoing servers (host, port, security) and user name are the stored
// account's; otherwise the password must be given again, so a changed form
// never sends the stored password to another server.
//
// A save changes the secret and mail.json together: when mail.json cannot be
// written, the account entry and the previous secret are put back (a new
// account's secret is removed). The token states, the session slot and the
// IDLE watcher of the account follow only a save that was written.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "framework/app.h"
#include "mail/graph.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "model/results.h"

namespace kelo::commands {

// input: MailAccountInput -> the stored MailAccount
Result<nlohmann::ordered_json> mail_save_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                                 const model::MailAccountInput& input);

// accountId -> null. An unknown id still clears what is kept under it.
Result<nlohmann::ordered_json> mail_delete_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                                   std::string_view account_id);

// input: MailAccountInput -> null when both servers accept the login; else
// the failures' joined text (incoming first). Nothing is stored.
Result<nlohmann::ordered_json> mail_test_account(fw::App& app, mail::MailSignInState& signin,
                                                 const model::MailAccountInput& input,
                                                 const mail::GraphEndpoint& graph = {});

// The provider the MX hosts of a domain point at (none when the look-up
// fails or finds nothing).
using MxProviderLookup = std::function<std::optional<model::MailOAuthProvider>(std::string_view domain)>;

// email -> "microsoft", "google" or null: the preset of the address's
// domain when it has one (no look-up), else its MX hosts.
nlohmann::ordered_json mail_detect_provider(std::string_view email, const MxProviderLookup& mx);

}  // namespace kelo::commands
