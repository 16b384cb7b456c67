#include "mail/connections/idle_watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/log.h"

namespace kelo::mail {
namespace {

using net::imap::Untagged;
using std::chrono::steady_clock;

bool is_news(const Untagged& u) { return u.kind == Untagged::Kind::Exists || u.kind == Untagged::Kind::Recent; }

bool any_news(const std::vector<Untagged>& all) { return std::ranges::any_of(all, is_news); }

// An untagged OK is a status line, not new data.
bool is_status_ok(const Untagged& u) {
    return u.kind == Untagged::Kind::Status && u.status.status == net::imap::Status::Ok;
}

// A command of the watcher that ran out of time names itself; every other
// failure has the client error's text.
MailError step_error(const net::imap::Error& error, std::string_view command) {
    if (error.kind == net::imap::Error::Kind::TimedOut)
        return {fmt::format("IMAP: {} não respondeu a tempo.", command), std::nullopt, MailErrorKind::Protocol};
    return imap_error(error);
}

// Waits during IDLE until `until` for data from the server (untagged OK
// lines passed over): true when some came, with `news` set when it was an
// EXISTS or RECENT; false when the time ran out first.
std::expected<bool, MailError> wait_for_data(net::imap::Client& client, net::Deadline until, bool& news) {
    for (;;) {
        auto got = client.idle_wait(until);
        if (!got) return std::unexpected(imap_error(got.error()));
        if (!*got) return false;
        if (is_status_ok(**got)) continue;
        if (is_news(**got)) news = true;
        return true;
    }
}

// Takes in, and drops, whatever the server sends during IDLE until `until`,
// with `news` set when any of it was an EXISTS or RECENT.
std::expected<void, MailError> gather_until(net::imap::Client& client, net::Deadline until, bool& news) {
    while (steady_clock::now() < until) {
        auto got = client.idle_wait(until);
        if (!got) return std::unexpected(imap_error(got.error()));
        if (!*got) break;
        if (is_news(**got)) news = true;
    }
    return {};
}

// A notifier that fails is passed over; the watch goes on.
void tell(const NewMailNotifier& notify) {
    try {
        notify();
    } catch (...) {}
}

// INBOX as opened holds mail that came after the known mark.
bool arrived_since(const net::imap::MailboxInfo& box, const KnownMark* known) {
    auto mark = known ? known->get() : std::nullopt;
    return mark && box.uidvalidity && box.uidnext && *box.uidvalidity == mark->uidvalidity &&
           *box.uidnext > mark->uidnext;
}

}  // namespace

void KnownMark::set(std::optional<Mark> mark) {
    std::lock_guard lk(mu_);
    mark_ = mark;
}

std::optional<Mark> KnownMark::get() const {
    std::lock_guard lk(mu_);
    return mark_;
}

std::chrono::milliseconds IdleBackoff::after_failure(std::chrono::milliseconds lived, MailErrorKind kind) {
    if (lived > times_.fresh_after) next_ = times_.first_pause;
    auto pause = kind == MailErrorKind::LoginRejected ? times_.rejected_pause : next_;
    next_ = std::min(next_ * 2, times_.longest_pause);
    return pause;
}

std::expected<void, MailError> watch_inbox_once(const model::MailAccount& account, const LoginSource& source,
                                                const NewMailNotifier& notify, bool after_reconnect,
                                                const IdleTimes& times, const CancelPtr& cancel,
                                                const KnownMark* known) {
    auto session = connect_imap_for_account(account, source, cancel);
    if (!session) return std::unexpected(std::move(session.error()));
    auto& client = **session;
    auto limit = [&] { return steady_clock::now() + times.command_limit; };

    if (auto caps = client.capability(limit()); !caps) return std::unexpected(step_error(caps.error(), "CAPABILITY"));
    if (!client.has_capability("IDLE")) {
        (void)client.logout(limit());
        logf("[mail] {}: servidor sem IDLE; o aviso fica no polling de 60 s", account.id);
        return {};
    }
    // What the selection reports (EXISTS, RECENT) is never new mail; mail
    // past the last check's mark is, as nothing watched while it came.
    auto box = client.examine("INBOX", limit());
    if (!box) return std::unexpected(step_error(box.error(), "EXAMINE"));
    const bool missed = after_reconnect || arrived_since(*box, known);

    // When the last round that ended on the server's data (or the notice of
    // the first round) was over. Data that comes sooner than shortest_round
    // after it is gathered in the same round until that time has passed: a
    // server that answers every IDLE at once, or never stops sending, gets
    // at most one round and one notice in that time, and the last of a
    // burst is still told when the round ends.
    std::optional<steady_clock::time_point> busy_until;
    for (bool first = true;; first = false) {
        auto started = client.idle_start(limit());
        if (!started) return std::unexpected(step_error(started.error(), "IDLE"));
        if (first && missed) {
            tell(notify);
            busy_until = steady_clock::now() + times.shortest_round;
        }
        // Responses that came in as the IDLE began count as news of this
        // round, which then ends without waiting for more.
        bool news = any_news(*started);
        const auto idle_until = steady_clock::now() + times.idle_limit;
        bool data = news;
        if (!data) {
            auto waited = wait_for_data(client, idle_until, news);
            if (!waited) return std::unexpected(waited.error());
            data = *waited;
        }
        if (data && busy_until)
            if (auto r = gather_until(client, std::min(idle_until, *busy_until), news); !r)
                return std::unexpected(r.error());
        auto done = client.idle_done(limit());
        if (!done) return std::unexpected(step_error(done.error(), "DONE"));
        if (news || any_news(done->untagged)) tell(notify);
        if (data) busy_until = steady_clock::now() + times.shortest_round;
    }
}

IdleWatcher::IdleWatcher(model::MailAccount account, LoginSource source, NewMailNotifier notify, IdleTimes times,
                         std::shared_ptr<const KnownMark> known)
    : IdleWatcher(Deferred{}, std::move(account), std::move(source), std::move(notify), times, std::move(known)) {
    launch();
}

IdleWatcher::IdleWatcher(Deferred, model::MailAccount account, LoginSource source, NewMailNotifier notify,
                         IdleTimes times, std::shared_ptr<const KnownMark> known)
    : account_(std::move(account)),
      source_(std::move(source)),
      notify_(std::move(notify)),
      times_(times),
      known_(std::move(known)) {}

IdleWatcher::~IdleWatcher() { stop(); }

void IdleWatcher::launch() {
    std::lock_guard lk(thread_mu_);
    if (launched_ || cancel_->cancelled()) return;
    thread_ = std::thread([this] { run(); });
    launched_ = true;
}

void IdleWatcher::stop() {
    cancel_->cancel();
    std::lock_guard lk(thread_mu_);
    if (!launched_) {
        launched_ = true;  // and never started now
        ended_.store(true, std::memory_order_release);
    }
    if (thread_.joinable()) thread_.join();
}

void IdleWatcher::run() {
    IdleBackoff backoff(times_);
    bool reconnected = false;
    while (!cancel_->cancelled()) {
        const auto began = steady_clock::now();
        std::expected<void, MailError> attempt;
        try {
            attempt = watch_inbox_once(account_, source_, notify_, reconnected, times_, cancel_, known_.get());
        } catch (const std::exception& e) {
            // Nothing may end the thread but a stop: a throw is one more failed attempt.
            attempt = std::unexpected(MailError{fmt::format("IMAP (entrada): falha interna ({}).", e.what()),
                                                std::nullopt, MailErrorKind::Other});
        }
        if (attempt || cancel_->cancelled()) break;
        auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - began);
        auto pause = backoff.after_failure(lived, attempt.error().kind);
        logf("[mail] IDLE de {} caiu: {}", account_.id, user_text(attempt.error()));
        reconnected = true;
        if (!cancel_->sleep_for(pause)) break;
    }
    ended_.store(true, std::memory_order_release);
}

std::string idle_connection_signature(const model::MailAccount& account) {
    return fmt::format("{}|{}|{}|{}|{}", account.imap.host, account.imap.port, static_cast<int>(account.imap.security),
                       account.username, static_cast<int>(account.auth));
}

IdleWatchers::~IdleWatchers() { stop_all(); }

std::shared_ptr<IdleWatcher> IdleWatchers::take(std::string_view account_id) {
    std::lock_guard lk(mu_);
    auto it = watchers_.find(account_id);
    if (it == watchers_.end()) return nullptr;
    auto w = std::move(it->second);
    watchers_.erase(it);
    w->request_stop();
    return w;
}

std::shared_ptr<KnownMark> IdleWatchers::mark_of(std::string_view account_id) {
    auto it = marks_.find(account_id);
    if (it == marks_.end()) it = marks_.emplace(std::string(account_id), std::make_shared<KnownMark>()).first;
    return it->second;
}

void IdleWatchers::replace(const model::MailAccount& account, LoginSource source, NewMailNotifier notify,
                           bool keep_live) {
    std::shared_ptr<IdleWatcher> made, displaced;
    {
        std::lock_guard lk(mu_);
        auto it = watchers_.find(account.id);
        if (keep_live && it != watchers_.end() && !it->second->ended() &&
            idle_connection_signature(it->second->account()) == idle_connection_signature(account))
            return;
        made = std::make_shared<IdleWatcher>(IdleWatcher::Deferred{}, account, std::move(source), std::move(notify),
                                             times_, mark_of(account.id));
        if (it == watchers_.end()) {
            watchers_.emplace(account.id, made);
        } else {
            displaced = std::exchange(it->second, made);
            displaced->request_stop();
        }
    }
    if (displaced) displaced->stop();  // before the new one logs in
    try {
        made->launch();  // does nothing when a later call replaced it meanwhile
    } catch (...) {
        std::lock_guard lk(mu_);
        if (auto it = watchers_.find(account.id); it != watchers_.end() && it->second == made) watchers_.erase(it);
        throw;
    }
}

void IdleWatchers::ensure(const model::MailAccount& account, LoginSource source, NewMailNotifier notify) {
    replace(account, std::move(source), std::move(notify), true);
}

void IdleWatchers::restart(const model::MailAccount& account, LoginSource source, NewMailNotifier notify) {
    replace(account, std::move(source), std::move(notify), false);
}

void IdleWatchers::stop(std::string_view account_id) {
    if (auto w = take(account_id)) w->stop();
}

void IdleWatchers::stop_all() {
    std::map<std::string, std::shared_ptr<IdleWatcher>, std::less<>> all;
    {
        std::lock_guard lk(mu_);
        all.swap(watchers_);
        for (auto& [id, w] : all) w->request_stop();
    }
    for (auto& [id, w] : all) w->stop();
}

bool IdleWatchers::watching(std::string_view account_id) const {
    std::lock_guard lk(mu_);
    auto it = watchers_.find(account_id);
    return it != watchers_.end() && !it->second->ended();
}

void IdleWatchers::note_mark(std::string_view account_id, std::optional<Mark> mark) {
    std::shared_ptr<KnownMark> cell;
    {
        std::lock_guard lk(mu_);
        cell = mark_of(account_id);
    }
    cell->set(mark);
}

}  // namespace kelo::mail
