/*
 * Applies a change to the server first and to the cache second. Both operations resolve the
 * account's access, run the IMAP step in a session from state.sessions, and return early on
 * failure, so the cache never shows a change the server step did not confirm.
 */
#include "mail/mailbox/mailbox_changes.h"

#include "mail/mailbox/account_steps.h"
#include "mail/messages/message_changes.h"

namespace kelo::mail {

MailResult<void> set_message_flags(fw::App& app, MailState& state, MailSignInState& signin, const MessageKey& key,
                                   std::optional<bool> seen, std::optional<bool> flagged) {
    auto access = account_access(app, signin, key.account_id);
    if (!access) return std::unexpected(std::move(access.error()));
    // An empty optional leaves that flag alone, while false is a request to clear it; hence the
    // test is for presence, not for the value.
    if (seen || flagged) {
        auto done = state.sessions.with_session(
            access->account, access->login, kImapOperationLimit, [&](net::imap::Client& c, net::Deadline d) {
                return store_flags(c, key.folder, key.uidvalidity, key.uid, seen, flagged, d);
            });
        if (!done) return std::unexpected(std::move(done.error()));
    }
    store_in_cache(app_cache(app, state), "flags",
                   [&](MailCache& c) { return cache_update_summary(c, key, seen, flagged); });
    return {};
}

MailResult<void> delete_message(fw::App& app, MailState& state, MailSignInState& signin, const MessageKey& key) {
    auto access = account_access(app, signin, key.account_id);
    if (!access) return std::unexpected(std::move(access.error()));
    // The mark outlives a run: once the copy into the trash was sent, a
    // lost connection is not met with a second copy.
    RetryMark mark;
    // The same mark goes to move_to_trash and to with_session, and it is declared outside the
    // lambda so that a second call of the lambda would find what the first one recorded.
    auto done = state.sessions.with_session(
        access->account, access->login, kImapOperationLimit,
        [&](net::imap::Client& c, net::Deadline d) {
            return move_to_trash(c, key.folder, key.uidvalidity, key.uid, mark, d);
        },
        &mark);
    if (!done) return std::unexpected(std::move(done.error()));
    store_in_cache(app_cache(app, state), "apagar", [&](MailCache& c) { return cache_delete_message(c, key); });
    return {};
}

}  // namespace kelo::mail
