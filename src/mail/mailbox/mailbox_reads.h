#pragma once
// Reading one account's mailbox for the user: its folders, one folder's
// page of summaries, one message opened in the reader, the raw message for
// its attachments, and the search over the local cache.
//
// The reading operations answer from the cache when the server step fails
// and say so (a page's or a message's `offline` holds the failure's text).
// A message view whose key the server calls outdated (a Stale failure)
// removes the cached copy and answers that failure. Failures are MailErrors
// for the command to put into words.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "mail/cache/cache_summaries.h"
#include "mail/error.h"
#include "mail/mail_state.h"
#include "mail/messages/message_ops.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"
#include "model/mail_message.h"
#include "model/mail_results.h"

namespace kelo::mail {

// The folders from the server (stored in the cache), or as last stored.
MailResult<std::vector<model::MailFolder>> list_folders(fw::App& app, MailState& state, MailSignInState& signin,
                                                        std::string_view account_id);

// One page of a folder (50 for a limit of 0, at most 200); the cache's rows
// in the page's span that the page lacks are removed.
MailResult<model::MailPage> list_messages(fw::App& app, MailState& state, MailSignInState& signin,
                                          std::string_view account_id, std::string_view folder, std::uint32_t offset,
                                          std::uint32_t limit);

// The message read whole and marked as read on the server (120 s); stored
// in the cache unless remote images were fetched into it.
MailResult<model::MailMessage> open_message(fw::App& app, MailState& state, MailSignInState& signin,
                                            const MessageKey& key, bool allow_remote_images);

// The whole raw message from the account's server (and the summary read
// from it), its flags untouched, under the 120-second deadline of work on
// one message.
MailResult<FetchedMessage> fetch_stored_message(fw::App& app, MailState& state, MailSignInState& signin,
                                                const MessageKey& message);

// The cache's summaries of the configured accounts that match `query`; the
// server is never asked. "A busca precisa do cache local, que não abriu
// neste computador." without a cache.
MailResult<std::vector<model::MailSummary>> search_messages(fw::App& app, MailState& state, std::string_view query);

}  // namespace kelo::mail
