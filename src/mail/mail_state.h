#pragma once
// The mail client's state for one run, shared by every mail command: the
// accounts' IMAP sessions, the local cache (opened by the first command that
// needs it), the lock that lets one new-mail check run at a time, and the
// IDLE watchers, and the attachments picked for mails not yet sent. Each
// member guards itself. The sign-in state (tokens, the
// OAuth clients) is a managed object of its own.
#include <mutex>
#include <set>
#include <string>

#include "mail/cache/cache.h"
#include "mail/connections/idle_watcher.h"
#include "mail/connections/session_registry.h"
#include "mail/sending/pending_attachments.h"

namespace kelo::mail {

struct MailState {
    ImapSessionRegistry sessions;
    MailCacheSlot cache;
    std::mutex check_lock;  // one new-mail check at a time
    IdleWatchers watchers;
    std::set<std::string, std::less<>> watched_ids;  // given a watcher by a check; under check_lock
    PendingAttachments pending;                      // attachments chosen for mails not yet sent
};

}  // namespace kelo::mail
