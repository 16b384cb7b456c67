#pragma once
// Cache work of the commands that needs more than one cache call: the
// unified inbox's store-then-read. (Single cache calls run through
// run_cache_task directly.)
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/cache/cache.h"
#include "model/mail_message.h"

namespace kelo::mail {

using AccountSummaries = std::pair<std::string, std::vector<model::MailSummary>>;

// The first `page_size` summaries of the account's cached INBOX; none when
// the cache cannot be read (silently: the account simply adds nothing).
std::optional<AccountSummaries> cached_inbox_page(MailCache& cache, std::string_view account_id,
                                                  std::uint32_t page_size);

// Stores each fresh INBOX page (a failure logged as "[mail] cache
// (unificada): {}" and skipped), then reads the cached INBOX page of each
// failed account, in their order. Never fails.
std::vector<AccountSummaries> unified_inbox_cache_job(const MailCacheHandle& cache,
                                                      std::span<const AccountSummaries> fresh_pages,
                                                      std::span<const std::string> failed_accounts,
                                                      std::uint32_t page_size);

}  // namespace kelo::mail
