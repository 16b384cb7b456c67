#pragma once
// The mail commands that read and mark messages: the unified inbox of every
// account, the search over the local cache, one folder's page of summaries,
// one message opened in the reader, and the flag and delete changes. Each
// reads its arguments, calls the mailbox operation of mail/ (see
// mail/mailbox/mailbox_reads.h, mail/mailbox/mailbox_changes.h, mail/mailbox/unified_inbox.h) and
// shapes its answer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "mail/cache/cache_summaries.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_message.h"
#include "model/mail_results.h"

namespace kelo::commands {

// limit -> UnifiedMailList: every account's newest INBOX page at once
// (50 for 0, at most 200), merged newest first and cut to that size.
Result<model::UnifiedMailList> mail_list_unified(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                                 std::uint32_t limit);

// query -> [MailSummary] from the cache of the configured accounts; the
// server is never asked.
Result<std::vector<model::MailSummary>> mail_search(fw::App& app, mail::MailState& state, std::string_view query);

// accountId folder offset limit -> MailPage (50 for a limit of 0, at most 200).
Result<model::MailPage> mail_list_messages(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                           std::string_view account_id, std::string_view folder, std::uint32_t offset,
                                           std::uint32_t limit);

// The message read whole and marked as read on the server (120 s); stored
// in the cache unless remote images were fetched into it.
Result<model::MailMessage> mail_get_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                            const mail::MessageKey& key, bool allow_remote_images);

// Neither flag given: no server step, only the cache step.
Result<void> mail_set_flags(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                            const mail::MessageKey& key, std::optional<bool> seen, std::optional<bool> flagged);

// Into the account's trash folder, or removed for good.
Result<void> mail_delete_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                 const mail::MessageKey& key);

}  // namespace kelo::commands
