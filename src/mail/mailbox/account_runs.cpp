#include "mail/mailbox/account_runs.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/log.h"
#include "core/worker_pool.h"
#include "mail/messages/summaries.h"

namespace kelo::mail {
namespace {

void run_guarded(const std::function<void(std::size_t)>& run, std::size_t i) {
    try {
        run(i);
    } catch (const std::exception& e) {
        logf("[mail] execução por conta terminou com exceção: {}", e.what());
    } catch (...) {
        logf("[mail] execução por conta terminou com exceção desconhecida");
    }
}

}  // namespace

void run_all_at_once(std::size_t n, const std::function<void(std::size_t)>& run) {
    if (n == 0) return;
    // Shared with the pool's tasks, so that a task's last signal never
    // touches this frame after the wait below has returned.
    struct Pending {
        std::mutex mu;
        std::condition_variable cv;
        std::size_t left = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->left = n - 1;
    auto finish = [](Pending& p) {
        std::lock_guard lk(p.mu);
        if (--p.left == 0) p.cv.notify_all();
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        try {
            WorkerPool::shared().spawn([&run, pending, finish, i] {
                run_guarded(run, i);
                finish(*pending);
            });
        } catch (const std::system_error&) {
            // No thread could be started: this run goes on the caller's.
            run_guarded(run, i);
            finish(*pending);
        }
    }
    run_guarded(run, n - 1);
    // Every run is bounded by its own deadlines, and so is this wait.
    std::unique_lock lk(pending->mu);
    pending->cv.wait(lk, [&] { return pending->left == 0; });
}

std::uint32_t unified_page_size(std::uint32_t requested) { return requested == 0 ? 50 : std::min(requested, 200u); }

std::vector<AccountOutcome<model::MailPage>> unified_inbox_runs(ImapSessionRegistry& registry,
                                                                std::span<const AccountRunInput> inputs,
                                                                std::uint32_t requested_page_size) {
    const auto size = unified_page_size(requested_page_size);
    return run_for_accounts<model::MailPage>(
        registry, inputs, kImapOperationLimit,
        [size](const model::MailAccount& account, net::imap::Client& client, net::Deadline deadline) {
            return fetch_summary_page(client, account.id, "INBOX", 0, size, deadline);
        });
}

}  // namespace kelo::mail
