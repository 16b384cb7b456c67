#pragma once
// The account rules about passwords in other apps: Microsoft takes none,
// some providers refuse the account's normal password and want an app
// password instead, and a pasted app password has the form it is stored
// and sent in.
#include <optional>
#include <string>
#include <string_view>

#include "model/mail_account.h"

namespace kelo::mail {

// True for an Outlook.com address or an account on Microsoft's servers
// (office365.com, outlook.com): a password login is refused there.
bool microsoft_refuses_password(const model::MailAccount& account);

// "Gmail", "Yahoo", "iCloud" for accounts that need an app password, else
// none: the preset of the address's domain when it has one, else the IMAP
// or SMTP host.
std::optional<std::string> app_password_provider(const model::MailAccount& account);

// A Gmail app password without its blanks (any Unicode white space, as the
// provider shows it in groups); any other password unchanged.
std::string normalize_account_password(const model::MailAccount& account, std::string_view password);

}  // namespace kelo::mail
