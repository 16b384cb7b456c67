/*
 * Builds one merged mail page from several accounts and falls back on cached rows for those whose
 * run failed. The server lists are merged first, that result is split by account for the cache
 * job, and whatever the job returns for failed accounts is merged in a second time. Per-account
 * failures travel inside the result, next to the messages.
 */
#include "mail/mailbox/unified_inbox.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mail/accounts/account_store.h"
#include "mail/cache/cache_jobs.h"
#include "mail/mailbox/account_runs.h"
#include "mail/mailbox/account_steps.h"
#include "mail/messages/summary_merge.h"

namespace kelo::mail {

using model::MailSummary;

MailResult<model::UnifiedMailList> list_unified_inbox(fw::App& app, MailState& state, MailSignInState& signin,
                                                      std::uint32_t limit) {
    const std::uint32_t size = unified_page_size(limit);
    auto accounts = load_mail_accounts(app.stores());
    if (!accounts) return mail_fail(std::move(accounts.error()));
    auto inputs = lazy_account_run_inputs(app, signin, std::move(*accounts));
    auto cache = app_cache(app, state);

    model::UnifiedMailList out;
    std::vector<std::vector<MailSummary>> lists;
    auto pages = unified_inbox_runs(state.sessions, inputs, size);
    for (auto& page : pages) {
        if (page.outcome)
            lists.push_back(std::move(page.outcome->messages));
        else
            out.errors.push_back({page.account_id, page.outcome.error()});
    }
    out.messages = merge_mail_summaries(std::move(lists), size);
    // Without a cache the servers' answer stands alone: failed accounts stay in `errors` and
    // `offline` stays empty.
    if (!cache) return out;

    // Each account's share of the answer is stored as its INBOX rows; the
    // failed accounts are read back from the cache.
    std::vector<AccountSummaries> groups;
    for (const auto& s : out.messages) {
        // Groups appear in the order of each account's first message; an account whose messages
        // were all cut by the page size gets no group.
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == s.account_id; });
        if (g == groups.end()) g = groups.emplace(groups.end(), s.account_id, std::vector<MailSummary>{});
        g->second.push_back(s);
    }
    std::vector<std::string> failed;
    for (const auto& e : out.errors) failed.push_back(e.account_id);
    auto cached = unified_inbox_cache_job(cache, groups, failed, size);
    std::vector<std::vector<MailSummary>> again;
    for (auto& [account_id, summaries] : cached) {
        if (summaries.empty()) continue;  // nothing cached for that INBOX
        out.offline.push_back(account_id);
        again.push_back(std::move(summaries));
    }
    // Only a failed account's cached page changes the servers' merged list.
    if (!again.empty()) {
        // The servers' merged page joins as one more list, so the second merge cuts the whole to
        // `size` again.
        again.insert(again.begin(), std::move(out.messages));
        out.messages = merge_mail_summaries(std::move(again), size);
    }
    return out;
}

}  // namespace kelo::mail
