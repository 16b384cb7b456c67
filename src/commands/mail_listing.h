#pragma once
// The mail client's left side: the configured accounts, and one account's
// folders from the server (stored in the cache) or, when the server cannot
// be reached, as last stored.
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "model/mail_message.h"

namespace kelo::commands {

// The accounts in stored order (none when none is stored).
Result<std::vector<model::MailAccount>> mail_list_accounts(fw::App& app);

Result<std::vector<model::MailFolder>> mail_list_folders(fw::App& app, mail::MailState& state,
                                                         mail::MailSignInState& signin, std::string_view account_id);

}  // namespace kelo::commands
