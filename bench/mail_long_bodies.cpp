// The mail cache's search and the store of a listed page, with and without
// long bodies held. Two caches hold the same 3,000 generated messages
// (mail_corpus.h, stored whole, their bodies in the full-text index); the
// second also holds 40 messages read in full whose bodies are 8 MiB of
// running text each (KELO_BENCH_LONG_BODIES and KELO_BENCH_LONG_MIB change
// the two numbers), which the index keeps in parts (search_parts.h). On both
// caches in turn, warm, median of 31:
//   search: queries for senders of the short mail by their addresses, words
//           no long body holds, each answered with the newest 100 matches;
//   store:  a 50-row page of another folder replacing what the cache held
//           of it, as a listing stores it (new summaries each time).
// The first search and store after opening each cache are given apart.
// Goal: with the long bodies held, each within 1.2x of the same without.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "corpus_summary.h"
#include "fakes/temp_dir.h"
#include "mail/cache/cache.h"
#include "mail/cache/cache_messages.h"
#include "mail/cache/cache_summaries.h"
#include "mail_corpus.h"
#include "process_memory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelo::mail::MailCacheHandle;
using kelo::model::MailMessage;
using kelo::model::MailSummary;

constexpr std::size_t kShort = 3000;
constexpr int kRepeats = 31;
constexpr const char* kAccount = "6f1c2d3e-0000-4000-8000-000000000001";

std::size_t env_number(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<MailMessage> short_mail(const MailCorpus& corpus) {
    std::vector<MailMessage> out;
    for (std::size_t i = 0; i < kShort; ++i) {
        auto m = corpus.message(i);
        MailMessage mm;
        mm.summary = corpus_summary(m.facts, i, kAccount, i % 3 ? "INBOX" : "Enviados", 1);
        mm.message_id = m.facts.message_id;
        mm.text = std::move(m.text);
        out.push_back(std::move(mm));
    }
    return out;
}

// A message read in full with `mib` MiB of running text of its own.
MailMessage long_message(std::size_t n, std::size_t mib) {
    std::mt19937_64 rng(1000 + n);
    std::string text;
    while (text.size() < mib << 20) text += corpus_detail::running_text(rng, 4000) + "\n\n";
    MailMessage m;
    m.summary.account_id = kAccount;
    m.summary.folder = "Registros";
    m.summary.uidvalidity = 5;
    m.summary.uid = static_cast<std::uint32_t>(n + 1);
    m.summary.from = {"Servidor de Registros", "registros@fabrica.ind.br"};
    m.summary.subject = "Registro completo " + std::to_string(n + 1);
    m.summary.date = "2023-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10) + "T08:00:00Z";
    m.message_id = "<registro." + std::to_string(n) + "@fabrica.ind.br>";
    m.text = std::move(text);
    return m;
}

MailCacheHandle fill(const fs::path& path, const std::vector<MailMessage>& mail, std::size_t long_bodies,
                     std::size_t mib) {
    auto cache = kelo::mail::open_mail_cache(path);
    if (!cache) {
        std::fprintf(stderr, "cache: %s\n", cache.error().c_str());
        std::exit(1);
    }
    for (std::size_t at = 0; at < mail.size(); at += 200) {
        auto page = std::span(mail).subspan(at, std::min<std::size_t>(200, mail.size() - at));
        if (auto r = kelo::mail::cache_put_messages(**cache, page); !r) {
            std::fprintf(stderr, "store: %s\n", r.error().c_str());
            std::exit(1);
        }
    }
    for (std::size_t n = 0; n < long_bodies; ++n)
        if (auto r = kelo::mail::cache_put_message(**cache, long_message(n, mib)); !r) {
            std::fprintf(stderr, "store: %s\n", r.error().c_str());
            std::exit(1);
        }
    return *cache;
}

// Queries for the senders of the short mail by their addresses, which no
// long body holds.
std::vector<std::string> queries(const std::vector<MailMessage>& mail) {
    std::vector<std::string> out;
    for (std::size_t i : {7u, 130u, 901u, 2222u, 2999u}) out.push_back(mail[i].summary.from.email);
    return out;
}

// A page of 50 new summaries of the folder "Arquivo/2025", the n-th listing.
std::vector<MailSummary> page(const MailCorpus& corpus, int n) {
    std::vector<MailSummary> out;
    for (std::size_t k = 0; k < 50; ++k) {
        const std::size_t i = kShort + static_cast<std::size_t>(n) * 50 + k;
        out.push_back(corpus_summary(corpus.facts(i), i, kAccount, "Arquivo/2025", 9));
    }
    std::reverse(out.begin(), out.end());  // newest first, as listed
    return out;
}

double search_ms(kelo::mail::MailCache& cache, const std::string& query) {
    const std::vector<std::string> accounts{kAccount};
    const auto t0 = Clock::now();
    auto r = kelo::mail::cache_search(cache, query, accounts);
    const double ms = ms_since(t0);
    if (!r || r->empty()) {
        std::fprintf(stderr, "search %s: %s\n", query.c_str(), r ? "nothing found" : r.error().c_str());
        std::exit(1);
    }
    return ms;
}

double store_ms(kelo::mail::MailCache& cache, const std::vector<MailSummary>& summaries) {
    kelo::model::MailPage listed;
    listed.messages = summaries;
    listed.total = static_cast<std::uint32_t>(summaries.size());
    const auto t0 = Clock::now();
    auto r = kelo::mail::cache_replace_folder_page(cache, kAccount, "Arquivo/2025", summaries,
                                                   kelo::mail::listed_span(listed));
    const double ms = ms_since(t0);
    if (!r) {
        std::fprintf(stderr, "page store: %s\n", r.error().c_str());
        std::exit(1);
    }
    return ms;
}

struct Figures {
    double first_search = 0, first_store = 0;
    std::vector<double> search;  // median per query
    double store = 0;
};

// Both caches measured in turn, each repetition on one and then the other,
// so that the machine's load weighs on both alike.
std::pair<Figures, Figures> measure(const fs::path& plain, const fs::path& with_long, const MailCorpus& corpus,
                                    const std::vector<std::string>& qs) {
    std::pair<Figures, Figures> f;
    auto a = kelo::mail::open_mail_cache(plain);
    auto b = kelo::mail::open_mail_cache(with_long);
    if (!a || !b) std::exit(1);
    f.first.first_search = search_ms(**a, qs.front());
    f.second.first_search = search_ms(**b, qs.front());
    f.first.first_store = store_ms(**a, page(corpus, 0));
    f.second.first_store = store_ms(**b, page(corpus, 0));
    for (const auto& q : qs) {
        std::vector<double> ta, tb;
        for (int i = 0; i < kRepeats; ++i) {
            ta.push_back(search_ms(**a, q));
            tb.push_back(search_ms(**b, q));
        }
        f.first.search.push_back(median(ta));
        f.second.search.push_back(median(tb));
    }
    std::vector<double> ta, tb;
    for (int i = 1; i <= kRepeats; ++i) {
        ta.push_back(store_ms(**a, page(corpus, i)));
        tb.push_back(store_ms(**b, page(corpus, i)));
    }
    f.first.store = median(ta);
    f.second.store = median(tb);
    return f;
}

}  // namespace

int main() {
    const std::size_t long_bodies = env_number("KELO_BENCH_LONG_BODIES", 40);
    const std::size_t mib = env_number("KELO_BENCH_LONG_MIB", 8);
    kelo::test::TempDir dir;
    const MailCorpus corpus(77);
    const auto mail = short_mail(corpus);
    const auto qs = queries(mail);
    const fs::path plain = dir.path() / "plain" / "mail-cache.sqlite";
    const fs::path with_long = dir.path() / "long" / "mail-cache.sqlite";
    fill(plain, mail, 0, mib);
    fill(with_long, mail, long_bodies, mib);
    std::printf("%zu messages; the second cache also holds %zu bodies of %zu MiB (load %s)\n", mail.size(), long_bodies,
                mib, load_average().c_str());

    const auto [a, b] = measure(plain, with_long, corpus, qs);
    bool ok = true;
    auto line = [&](const std::string& what, double without, double with, bool goal) {
        const double ratio = with / std::max(without, 1e-3);
        const bool held = !goal || ratio <= 1.2;
        ok = ok && held;
        std::printf("  %-44s %8.3f ms without, %8.3f ms with long bodies: %.2fx%s\n", what.c_str(), without, with,
                    ratio, goal ? (held ? " OK" : " OVER") : "");
    };
    for (std::size_t i = 0; i < qs.size(); ++i) line("search \"" + qs[i] + "\"", a.search[i], b.search[i], true);
    line("store of a 50-row page of another folder", a.store, b.store, true);
    line("first search after opening", a.first_search, b.first_search, false);
    line("first page store after opening", a.first_store, b.first_store, false);
    std::printf("goal (each within 1.2x) %s (load %s)\n", ok ? "OK" : "OVER", load_average().c_str());
    return 0;
}
