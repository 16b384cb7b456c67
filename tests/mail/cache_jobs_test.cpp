/*
 * Runs the cache's share of a unified inbox listing: pages just fetched are stored, and accounts
 * whose fetch failed are answered from what was cached earlier.
 */
#include "mail/cache/cache_jobs.h"

#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "mail/cache/cache_summaries.h"

namespace kelo::mail {
namespace {

using test::summary;

class CacheJobs : public test::CacheTest {};

TEST_F(CacheJobs, UnifiedInboxStoresFreshPagesAndReadsTheFailedAccounts) {
    auto cache = open();
    ASSERT_TRUE(cache);
    // What the failing account had cached before.
    std::vector<model::MailSummary> old = {summary("b", "INBOX", 3, 10, "2026-12-01T10:00:00Z"),
                                           summary("b", "INBOX", 3, 11, "2026-12-02T10:00:00Z")};
    ASSERT_TRUE(cache_replace_folder_page(*cache, "b", "INBOX", old));

    std::vector<AccountSummaries> fresh = {{"a", {summary("a", "INBOX", 1, 5, "2026-12-10T09:00:00Z")}}};
    std::vector<std::string> failed = {"b", "sem-cache"};
    auto got = unified_inbox_cache_job(cache, fresh, failed, 50);
    // One entry for each failed account, in the order given. Account a is stored but not returned,
    // since the caller already holds its page.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, "b");
    ASSERT_EQ(got[0].second.size(), 2u);
    EXPECT_EQ(got[0].second[0].uid, 11u);  // newest first
    // An account with nothing cached still gets an entry, with an empty list.
    EXPECT_EQ(got[1], (AccountSummaries{"sem-cache", {}}));

    auto stored = cache_page_summaries(*cache, "a", "INBOX", 0, 10);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->messages.size(), 1u);

    // Without a cache the job still answers (with nothing).
    EXPECT_TRUE(unified_inbox_cache_job(nullptr, fresh, failed, 50).empty());
}

}  // namespace
}  // namespace kelo::mail
