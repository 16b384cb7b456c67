#pragma once
// The new-mail check of one account: which unseen messages reached the INBOX
// since the watermark (UIDVALIDITY, UIDNEXT) of the last check, read-only
// (EXAMINE, UID SEARCH, UID FETCH of summaries only) and at most 50 of them.
// The first check, a new UIDVALIDITY and a UIDNEXT that went down only
// record the server's current watermark.
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "mail/error.h"
#include "mail/mailbox/account_runs.h"
#include "mail/mailbox/inbox_marks.h"
#include "model/mail_message.h"
#include "net/imap/client.h"

namespace kelo::mail {

inline constexpr std::size_t kMaxNewMessages = 50;

struct InboxNews {
    std::vector<model::MailSummary> messages;  // unseen, INBOX, highest uid first
    std::optional<Mark> mark;                  // to store; none: the stored one stays
};

std::expected<InboxNews, MailError> check_inbox_news(net::imap::Client& session, std::string_view account_id,
                                                     const std::optional<Mark>& stored, net::Deadline deadline);

// The check of every account at once (30 s each), each on its own session;
// `marks[i]` is the stored mark of `inputs[i]`.
std::vector<AccountOutcome<InboxNews>> check_new_for_accounts(ImapSessionRegistry& registry,
                                                              std::span<const AccountRunInput> inputs,
                                                              std::span<const std::optional<Mark>> marks);

}  // namespace kelo::mail
