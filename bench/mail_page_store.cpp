// The store of a listed page into the mail cache, in a small folder and in a
// large one. Two caches hold one folder each, INBOX with 1,000 and with
// 50,000 generated summaries (mail_corpus.h) of one UID validity; on both in
// turn, warm, median of 31: the newest page listed again after new mail, 50
// new summaries stored as a listing stores them (the page at offset 0, so
// that what the cache holds above its oldest UID and the page lacks is
// dropped). The first store after opening each cache is given apart.
// Goal: the store in the large folder within 1.2x of the same in the small
// one, since a page's store touches the page's rows and not the folder's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "corpus_summary.h"
#include "fakes/temp_dir.h"
#include "mail/cache/cache.h"
#include "mail/cache/cache_summaries.h"
#include "mail_corpus.h"
#include "process_memory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelo::model::MailSummary;

constexpr std::size_t kSmall = 1000;
constexpr std::size_t kLarge = 50000;
constexpr std::size_t kPage = 50;
constexpr int kRepeats = 31;
constexpr const char* kAccount = "6f1c2d3e-0000-4000-8000-000000000001";
constexpr std::uint32_t kValidity = 9;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The summaries of messages [from, to) of the corpus, newest first.
std::vector<MailSummary> summaries(const MailCorpus& corpus, std::size_t from, std::size_t to) {
    std::vector<MailSummary> out;
    for (std::size_t i = from; i < to; ++i)
        out.push_back(corpus_summary(corpus.facts(i), i, kAccount, "INBOX", kValidity));
    std::reverse(out.begin(), out.end());
    return out;
}

void store(kelo::mail::MailCache& cache, const std::vector<MailSummary>& page,
           std::optional<kelo::mail::UidSpan> span) {
    if (auto r = kelo::mail::cache_replace_folder_page(cache, kAccount, "INBOX", page, span); !r) {
        std::fprintf(stderr, "page store: %s\n", r.error().c_str());
        std::exit(1);
    }
}

kelo::mail::MailCacheHandle fill(const fs::path& path, const MailCorpus& corpus, std::size_t held) {
    auto cache = kelo::mail::open_mail_cache(path);
    if (!cache) {
        std::fprintf(stderr, "cache: %s\n", cache.error().c_str());
        std::exit(1);
    }
    for (std::size_t at = 0; at < held; at += 200) store(**cache, summaries(corpus, at, std::min(held, at + 200)), {});
    return *cache;
}

// The n-th new page of the folder that holds `held` messages, stored as the
// listing of its top page stores it (ms).
double new_page_ms(kelo::mail::MailCache& cache, const MailCorpus& corpus, std::size_t held, int n) {
    const std::size_t from = held + static_cast<std::size_t>(n) * kPage;
    const auto page = summaries(corpus, from, from + kPage);
    kelo::model::MailPage listed;
    listed.messages = page;
    listed.offset = 0;
    listed.total = static_cast<std::uint32_t>(from + kPage);
    const auto t0 = Clock::now();
    store(cache, page, kelo::mail::listed_span(listed));
    return ms_since(t0);
}

}  // namespace

int main() {
    kelo::test::TempDir dir;
    const MailCorpus corpus(4242);
    std::printf("filling two caches: INBOX with %zu and with %zu summaries\n", kSmall, kLarge);
    auto small = fill(dir.path() / "small" / "mail-cache.sqlite", corpus, kSmall);
    auto large = fill(dir.path() / "large" / "mail-cache.sqlite", corpus, kLarge);
    // Measured on caches opened anew, as the application finds them.
    small.reset();
    large.reset();
    auto a = kelo::mail::open_mail_cache(dir.path() / "small" / "mail-cache.sqlite");
    auto b = kelo::mail::open_mail_cache(dir.path() / "large" / "mail-cache.sqlite");
    if (!a || !b) return 1;
    const double first_small = new_page_ms(**a, corpus, kSmall, 0);
    const double first_large = new_page_ms(**b, corpus, kLarge, 0);
    std::vector<double> ta, tb;
    for (int i = 1; i <= kRepeats; ++i) {
        ta.push_back(new_page_ms(**a, corpus, kSmall, i));
        tb.push_back(new_page_ms(**b, corpus, kLarge, i));
    }
    const double ms_small = median(ta), ms_large = median(tb), ratio = ms_large / ms_small;
    std::printf("a page of %zu stored, median of %d (load %s):\n", kPage, kRepeats, load_average().c_str());
    std::printf("  folder of %6zu: %7.2f ms (first after opening %7.2f ms)\n", kSmall, ms_small, first_small);
    std::printf("  folder of %6zu: %7.2f ms (first after opening %7.2f ms)\n", kLarge, ms_large, first_large);
    std::printf("the large folder's store: %.2fx the small one's (goal: at most 1.2x) %s\n", ratio,
                ratio <= 1.2 ? "OK" : "OVER");
    return 0;
}
