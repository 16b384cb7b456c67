#pragma once
// The mail client's left side: the configured accounts, and one account's
// folders from the server (stored in the cache) or, when the server cannot
// be reached, as last stored.
#include <nlohmann/json.hpp>

#include <string_view>

#include "core/result.h"
#include "framework/app.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"

namespace kelo::commands {

// -> [MailAccount] in stored order (empty when none is stored)
Result<nlohmann::ordered_json> mail_list_accounts(fw::App& app);

// accountId -> [MailFolder]
Result<nlohmann::ordered_json> mail_list_folders(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                                 std::string_view account_id);

// Each record of `items` as its JSON object, in order.
template <class T>
nlohmann::ordered_json record_array(const std::vector<T>& items);

}  // namespace kelo::commands
