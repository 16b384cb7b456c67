#pragma once
// The IDLE watcher of one mail account: a thread of its own that keeps its
// own IMAP connection (never the registry's session) idling on INBOX and
// calls its notifier whenever the server reports new messages (an EXISTS or
// RECENT during IDLE, after DONE has completed; once on the first IDLE after
// every reconnection, and once on the first IDLE of any connection that
// finds mail which came after the mark of the account's last new-mail
// check). Data that follows soon after a round gathers into one round a
// second at most (IdleTimes::shortest_round), so a server that keeps
// sending gets one notice a second, the last one after its last change. It
// fetches and stores nothing.
//
// A failure never ends it: it is logged ("[mail] IDLE de {id} caiu: {text}")
// and followed by a pause (5 s doubling up to 300 s, back to 5 s after a
// connection that lived more than 60 s, 300 s after a rejected login). It
// ends by itself only for a server without IDLE, and otherwise when it is
// stopped or destroyed: its cancel token ends every wait at once, and the
// connection is dropped without DONE or LOGOUT.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/cancel.h"
#include "mail/connections/imap_connect.h"
#include "mail/error.h"
#include "mail/mailbox/inbox_marks.h"
#include "model/mail_account.h"

namespace kelo::mail {

using NewMailNotifier = std::function<void()>;

struct IdleTimes {
    std::chrono::milliseconds command_limit = std::chrono::seconds(30);  // CAPABILITY, EXAMINE, IDLE, DONE
    std::chrono::milliseconds idle_limit = std::chrono::seconds(1500);   // one IDLE, renewed after it
    // A round that ends on the server's data ends no sooner than this after
    // the previous such round (or the first round's notice): the most rounds,
    // and notices, in that time is one.
    std::chrono::milliseconds shortest_round = std::chrono::seconds(1);
    std::chrono::milliseconds first_pause = std::chrono::seconds(5);
    std::chrono::milliseconds longest_pause = std::chrono::seconds(300);
    std::chrono::milliseconds rejected_pause = std::chrono::seconds(300);
    // A connection that lived longer than this starts the pauses again at the first.
    std::chrono::milliseconds fresh_after = std::chrono::seconds(60);
};

// The pauses between failed connection attempts.
class IdleBackoff {
public:
    explicit IdleBackoff(const IdleTimes& times) : times_(times), next_(times.first_pause) {}
    // The pause after an attempt that lived `lived` and failed with `kind`.
    std::chrono::milliseconds after_failure(std::chrono::milliseconds lived, MailErrorKind kind);

private:
    IdleTimes times_;
    std::chrono::milliseconds next_;
};

// The INBOX mark of an account's last new-mail check: the checks set it,
// the account's watchers read it whenever they open INBOX.
class KnownMark {
public:
    void set(std::optional<Mark> mark);
    std::optional<Mark> get() const;

private:
    mutable std::mutex mu_;
    std::optional<Mark> mark_;
};

// One connection attempt: connect, CAPABILITY, EXAMINE INBOX, then IDLE
// rounds on the same connection until something fails. A value means the
// server has no IDLE (it was sent LOGOUT); otherwise the error that ended
// the attempt. The notifier is called on the first IDLE with
// `after_reconnect`, and when INBOX has the UIDVALIDITY of the mark in
// `known` and a higher UIDNEXT: mail came after the last check, before this
// connection was watching.
std::expected<void, MailError> watch_inbox_once(const model::MailAccount& account, const LoginSource& source,
                                                const NewMailNotifier& notify, bool after_reconnect,
                                                const IdleTimes& times, const CancelPtr& cancel,
                                                const KnownMark* known = nullptr);

class IdleWatcher {
public:
    // Starts the thread; std::system_error when it cannot be started.
    // `known`, when given, is the account's mark (see watch_inbox_once).
    IdleWatcher(model::MailAccount account, LoginSource source, NewMailNotifier notify, IdleTimes times = {},
                std::shared_ptr<const KnownMark> known = nullptr);
    // The same without starting the thread: launch() does.
    struct Deferred {};
    IdleWatcher(Deferred, model::MailAccount account, LoginSource source, NewMailNotifier notify, IdleTimes times,
                std::shared_ptr<const KnownMark> known);
    ~IdleWatcher();  // stop()
    IdleWatcher(const IdleWatcher&) = delete;
    IdleWatcher& operator=(const IdleWatcher&) = delete;

    // Starts the thread once; never after a stop, which ends a watcher that
    // was not started. std::system_error when it cannot be started.
    void launch();
    // Fires the token and waits for the thread; no notice and no log line
    // follow. Never call it from the notifier.
    void stop();
    // Fires the token only; stop() or the destructor waits for the thread.
    void request_stop() noexcept { cancel_->cancel(); }
    // The thread has ended (a server without IDLE, or stopped).
    bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }
    const model::MailAccount& account() const noexcept { return account_; }

private:
    void run();

    model::MailAccount account_;
    LoginSource source_;
    NewMailNotifier notify_;
    IdleTimes times_;
    std::shared_ptr<const KnownMark> known_;
    CancelPtr cancel_ = CancelToken::make();
    std::atomic<bool> ended_{false};
    std::mutex thread_mu_;  // launch and stop
    bool launched_ = false;
    std::thread thread_;
};

// What a watcher's connection depends on: IMAP host, port and security,
// user name and sign-in kind.
std::string idle_connection_signature(const model::MailAccount& account);

// The watchers by account id. Deciding whether an account needs a new
// watcher and putting that watcher in the map are one step under the map's
// mutex, so two calls at once never start two for one account; the watcher
// starts (and logs in) after the mutex is released. A watcher that is
// replaced is cancelled in that same step, before its successor can start,
// and waited for outside the mutex.
class IdleWatchers {
public:
    explicit IdleWatchers(IdleTimes times = {}) : times_(times) {}
    ~IdleWatchers();  // stop_all()
    IdleWatchers(const IdleWatchers&) = delete;
    IdleWatchers& operator=(const IdleWatchers&) = delete;

    // Keeps a live watcher whose connection signature is the account's;
    // otherwise (none, ended, or the servers or sign-in changed) stops it
    // and starts a new one.
    void ensure(const model::MailAccount& account, LoginSource source, NewMailNotifier notify);
    // Stops the account's watcher and starts a new one with this login: the
    // account or its secret was saved again, and the old login must not be
    // used any more.
    void restart(const model::MailAccount& account, LoginSource source, NewMailNotifier notify);
    void stop(std::string_view account_id);
    void stop_all();
    // A watcher for the account is running.
    bool watching(std::string_view account_id) const;
    // The mark of the account's last new-mail check (none: not known), which
    // its present and later watchers compare INBOX with when they open it.
    void note_mark(std::string_view account_id, std::optional<Mark> mark);

private:
    std::shared_ptr<IdleWatcher> take(std::string_view account_id);
    // With `keep_live`, a live watcher of the same connection signature stays.
    void replace(const model::MailAccount& account, LoginSource source, NewMailNotifier notify, bool keep_live);
    std::shared_ptr<KnownMark> mark_of(std::string_view account_id);  // under mu_

    IdleTimes times_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<IdleWatcher>, std::less<>> watchers_;
    std::map<std::string, std::shared_ptr<KnownMark>, std::less<>> marks_;
};

}  // namespace kelo::mail
