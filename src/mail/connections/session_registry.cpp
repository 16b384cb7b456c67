/*
 * Lends cached IMAP sessions to operations, one at a time per account, and decides after each one
 * whether its session stays. An operation finds or creates the account's slot under the map's
 * mutex, then holds the slot's mutex while it checks, opens and uses the session. The kind of the
 * MailError steers what follows: keep the session, drop it, or drop it and run the operation a
 * second time.
 */
#include "mail/connections/session_registry.h"

#include <fmt/format.h>

#include "core/log.h"

namespace kelo::mail {

struct ImapSessionRegistry::Slot {
    std::mutex mu;
    ImapSession session;
    // When the last operation on `session` ended with a success or with a
    // failure that keeps it; opening a session and a health check leave it.
    std::chrono::steady_clock::time_point last_used;
};

ImapSessionRegistry::ImapSessionRegistry(SessionRegistryTimes times) : times_(std::move(times)) {}

ImapSessionRegistry::~ImapSessionRegistry() = default;

std::shared_ptr<ImapSessionRegistry::Slot> ImapSessionRegistry::slot(std::string_view account_id) {
    std::lock_guard lk(mu_);
    // The map's transparent comparator lets a string_view be looked up directly; a std::string is
    // built only when a new slot is inserted.
    auto it = slots_.find(account_id);
    if (it != slots_.end()) return it->second;
    auto made = std::make_shared<Slot>();
    made->last_used = times_.now();
    slots_.emplace(std::string(account_id), made);
    return made;
}

void ImapSessionRegistry::remove(std::string_view account_id) {
    std::shared_ptr<Slot> gone;
    {
        std::lock_guard lk(mu_);
        auto it = slots_.find(account_id);
        if (it == slots_.end()) return;
        gone = std::move(it->second);
        slots_.erase(it);
    }
    // `gone` is released here, outside the map's mutex; a running operation
    // still holds its own reference.
}

std::expected<void, MailError> ImapSessionRegistry::run(const model::MailAccount& account, const LoginSource& source,
                                                        std::chrono::seconds limit, const Body& body,
                                                        const RetryMark* mark) {
    // This reference keeps the slot alive if remove() erases it meanwhile. It is declared before
    // the lock, so the mutex is unlocked before the slot can be destroyed.
    auto held = slot(account.id);
    std::lock_guard lk(held->mu);
    auto& session = held->session;

    if (session && times_.now() - held->last_used > times_.idle_before_check) {
        auto noop = session->noop(std::chrono::steady_clock::now() + times_.health_check_limit);
        if (!noop) session.reset();
    }
    // Taken after the check, so a session dropped by a failed NOOP counts as new and its
    // replacement gets no second run.
    bool reused = static_cast<bool>(session);
    for (;;) {
        if (!session) {
            auto opened = connect_imap_for_account(account, source);
            if (!opened) return std::unexpected(std::move(opened.error()));
            session = std::move(*opened);
        }
        // Counted from here, so time spent waiting for the slot, checking or connecting is not
        // taken from the operation, and a second run gets the whole limit again.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::expected<void, MailError> done;
        try {
            done = body(*session, deadline);
        } catch (...) {
            // Nothing is known of the connection's state after a throw.
            session.reset();
            throw;
        }
        if (done) {
            held->last_used = times_.now();
            return done;
        }
        auto error = std::move(done.error());
        // An operation that fails late is reported as a timeout whatever its own error was; as a
        // Connection failure it also costs the session below.
        if (std::chrono::steady_clock::now() >= deadline)
            error = MailError{fmt::format("{}: o servidor {} não respondeu em {} s.", side_label(MailSide::Imap),
                                          account.imap.host, limit.count()),
                              std::nullopt, MailErrorKind::Connection};
        if (error.kind == MailErrorKind::Other || error.kind == MailErrorKind::Stale ||
            error.kind == MailErrorKind::LoginRejected) {
            held->last_used = times_.now();
            return std::unexpected(std::move(error));
        }
        session.reset();
        // A second run needs a Connection failure, a session left by an earlier operation and no
        // committed mark. Clearing `reused` below limits the loop to two runs.
        if (error.kind != MailErrorKind::Connection || !reused || (mark && mark->committed))
            return std::unexpected(std::move(error));
        logf("[mail] sessão IMAP caiu ({}); reconectando", account.id);
        reused = false;
    }
}

}  // namespace kelo::mail
