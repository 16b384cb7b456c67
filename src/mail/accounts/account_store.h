#pragma once
// The mail accounts in the settings file "mail.json" (key "accounts") and
// their validation. Every read-change-write of the file goes through the
// store's one lock and is written atomically. An element that cannot be read
// never empties the list: the readable accounts are listed (the others
// logged) and a save keeps the unreadable elements as they were.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/mail_account.h"
#include "platform/settings_store.h"

namespace kelo::mail {

inline constexpr std::string_view kMailStore = "mail.json";

Result<std::vector<model::MailAccount>> load_mail_accounts(platform::SettingsStores& stores);
// The ids of every element of the list, the unreadable ones included when
// they have a text "id": what the file still keeps something for.
Result<std::set<std::string, std::less<>>> stored_account_ids(platform::SettingsStores& stores);
// The first account whose id equals `id` byte for byte.
Result<model::MailAccount> find_mail_account(platform::SettingsStores& stores, std::string_view id);
// Replaces the readable accounts by `accounts`; unreadable elements stay after them.
Result<void> save_mail_accounts(platform::SettingsStores& stores, const std::vector<model::MailAccount>& accounts);
// Loads, changes and saves the list under the store's lock, so that
// concurrent changes never lose each other.
Result<void> update_mail_accounts(platform::SettingsStores& stores,
                                  const std::function<void(std::vector<model::MailAccount>&)>& change);

// Replaces the account with the same id or appends it.
void upsert_account(std::vector<model::MailAccount>& accounts, model::MailAccount account);

// Trims the host; fails on an empty host, port 0 or plain to a host that is not loopback.
Result<void> validate_server(model::MailServer& server, std::string_view label);
// Trims the texts, checks the e-mail, fills an empty user name, validates both servers.
Result<model::MailAccount> normalize_account(model::MailAccount account);

}  // namespace kelo::mail
