/*
 * Saves the inbox pages just fetched, then falls back to cached pages for accounts that failed,
 * all within one run_cache_task call that fills a vector owned by the caller's frame.
 */
#include "mail/cache/cache_jobs.h"

#include "core/log.h"
#include "mail/cache/cache_summaries.h"

namespace kelo::mail {

std::optional<AccountSummaries> cached_inbox_page(MailCache& cache, std::string_view account_id,
                                                  std::uint32_t page_size) {
    auto page = cache_page_summaries(cache, account_id, "INBOX", 0, page_size);
    if (!page) return std::nullopt;
    AccountSummaries out{std::string(account_id), {}};
    // With nothing cached the account still gets an entry, its list empty; only a failed read
    // gives none.
    if (*page) out.second = std::move((*page)->messages);
    return out;
}

std::vector<AccountSummaries> unified_inbox_cache_job(const MailCacheHandle& cache,
                                                      std::span<const AccountSummaries> fresh_pages,
                                                      std::span<const std::string> failed_accounts,
                                                      std::uint32_t page_size) {
    std::vector<AccountSummaries> out;
    auto done = run_cache_task(cache, [&](MailCache& c) -> Result<void> {
        for (const auto& [account_id, summaries] : fresh_pages)
            if (auto stored = cache_replace_folder_page(c, account_id, "INBOX", summaries); !stored)
                log_line("[mail] cache (unificada): " + stored.error());
        for (const auto& account_id : failed_accounts)
            if (auto page = cached_inbox_page(c, account_id, page_size)) out.push_back(std::move(*page));
        return {};
    });
    // The lambda itself returns success, so an error here means a null handle or an escaped
    // exception; pages gathered before it are still returned.
    if (!done) log_line("[mail] cache (unificada): " + done.error());
    return out;
}

}  // namespace kelo::mail
