#pragma once
// The links from mail messages to kanban cards and to requests, kept in
// "mail.json" under "card_links" and "request_links", oldest first, at most
// 5000 each. A card link is one per (message_id, account_id), a request link
// one per (message_id, account_id, kanban_id), compared byte for byte.
//
// Reading skips an element that cannot be read and keeps the others. Every
// change is one read-change-write under the store's lock (the lock the mail
// accounts use too), so links made at the same time never lose each other;
// when the stored value was not wholly readable it is first kept as it was
// under "<key>_backup"; a write that fails leaves the open store as it was.
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"
#include "model/mail_ai_records.h"
#include "platform/settings_store.h"

namespace kelo::mail_ai {

inline constexpr std::size_t kLinkCap = 5000;

// "Não consegui abrir os vínculos de e-mail: {}" when the store cannot be opened.
Result<std::vector<model::MailCardLink>> load_card_links(platform::SettingsStores& stores);
Result<std::vector<model::MailRequestLink>> load_request_links(platform::SettingsStores& stores);

// Removes the entries of the same identity, appends `link`, then drops the
// oldest entries beyond `cap`.
void push_card_link(std::vector<model::MailCardLink>& list, model::MailCardLink link, std::size_t cap);
void push_request_link(std::vector<model::MailRequestLink>& list, model::MailRequestLink link, std::size_t cap);

// Loads, pushes (cap 5000) and saves under the store's lock; "Não consegui
// gravar o vínculo do e-mail: {}" when the write fails.
Result<void> add_card_link(platform::SettingsStores& stores, model::MailCardLink link);
Result<void> add_request_link(platform::SettingsStores& stores, model::MailRequestLink link);

// The links the page makes: a link without a Message-ID, card or request is
// refused with the user's text; one without a creation time gets the
// current time; then add_card_link / add_request_link.
Result<void> link_card(platform::SettingsStores& stores, model::MailCardLink link);
Result<void> link_request(platform::SettingsStores& stores, model::MailRequestLink link);

// The current time in UTC as "%Y-%m-%dT%H:%M:%SZ".
std::string link_time_now();

}  // namespace kelo::mail_ai
