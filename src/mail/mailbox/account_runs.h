#pragma once
// The runs of one mail command over every account at once (the unified
// inbox, the new-mail check): one run per account, all started together and
// each through the account's session in the registry, so the servers are
// contacted in parallel while a busy account's run waits only for its own
// slot. A run never fails as a whole: an account without a credential gets
// its lookup's text at once (nothing is connected), a failing one the text
// of its MailError, and the others go on. These texts are part of the
// commands' successful answers (the page shows them beside each account),
// so they are made here, once for every such run. The results come back in the
// order of the accounts, whatever the order in which the runs finished.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "mail/connections/imap_connect.h"
#include "mail/connections/session_registry.h"
#include "mail/error.h"
#include "model/mail_account.h"
#include "model/mail_results.h"

namespace kelo::mail {

// One account of a run: the account and the outcome of looking up what it
// signs in with (a login source, or the text the lookup failed with).
struct AccountRunInput {
    model::MailAccount account;
    std::expected<LoginSource, std::string> credential;
};

template <class T>
struct AccountOutcome {
    std::string account_id;
    std::expected<T, std::string> outcome;
};

// What a run that ended by an exception reports for its account.
inline constexpr std::string_view kAccountRunFailed = "IMAP (entrada): falha interna ao ler esta conta.";

// Calls `run(i)` for i in [0, n) at the same time (worker pool threads, the
// last one on the caller's) and returns when every call has returned. A
// call that throws is only logged: the caller pre-fills its result.
void run_all_at_once(std::size_t n, const std::function<void(std::size_t)>& run);

// `op(account, client, deadline)` for every account through `registry`,
// each under `limit`; the outcomes in account order.
template <class T, class Op>
std::vector<AccountOutcome<T>> run_for_accounts(ImapSessionRegistry& registry, std::span<const AccountRunInput> inputs,
                                                std::chrono::seconds limit, const Op& op) {
    std::vector<AccountOutcome<T>> out;
    out.reserve(inputs.size());
    for (const auto& in : inputs) out.push_back({in.account.id, std::unexpected(std::string(kAccountRunFailed))});
    run_all_at_once(inputs.size(), [&](std::size_t i) {
        const auto& in = inputs[i];
        if (!in.credential) {
            out[i].outcome = std::unexpected(in.credential.error());
            return;
        }
        auto r = registry.with_session(
            in.account, *in.credential, limit,
            [&](net::imap::Client& c, net::Deadline d) -> std::expected<T, MailError> { return op(in.account, c, d); });
        if (r)
            out[i].outcome = std::move(*r);
        else
            out[i].outcome = std::unexpected(user_text(r.error()));
    });
    return out;
}

// The page size of the unified inbox: 50 for 0, else the asked size up to 200.
std::uint32_t unified_page_size(std::uint32_t requested);

// The newest page of every account's INBOX (30 s each).
std::vector<AccountOutcome<model::MailPage>> unified_inbox_runs(ImapSessionRegistry& registry,
                                                                std::span<const AccountRunInput> inputs,
                                                                std::uint32_t requested_page_size);

}  // namespace kelo::mail
