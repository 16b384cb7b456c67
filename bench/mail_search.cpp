// The mail cache's search against libnotmuch on the same generated mail
// (mail_corpus.h), at 5,000, 50,000 and 200,000 messages (or the sizes given
// as --sizes=N,N,...).
//
// For each size the messages are written as a maildir and read into
// MailMessages (the message detail of their bytes); then
//   storing: cache_put_messages in pages of 200, each newest first as a
//            listing gives them (the calls alone are timed)
//            against `notmuch new` indexing the maildir (goal at most 0.2x),
//            with each side's processor time (user, system) beside its wall
//            time;
//   search:  20 queries (common and rare words, names with accents,
//            prefixes, two words, an address), each answered with the newest
//            100 matches: cache_search against a libnotmuch query of the same
//            words, newest first, reading date, sender and subject of the
//            first 100 messages. Cold: the first query after opening, the
//            files' pages dropped from the page cache first. Warm: repeated
//            queries on one open database, median and worst per query.
// Beside them, at each size, the cache's opening as a run's first mail
// command makes it (with its check for the rows of removed accounts)
// against sqlite3 opening the same file and reading its version.
// Goals at 50,000 and 200,000: median query at most 1x notmuch, the worst
// query's ratio at most 2x, no query over 50 ms at 200,000.
//
// The queries' figures are taken `--runs=N` times (3 unless given) on the
// same files, each run with the load average.
//
// Then, at 50,000 (unless --no-window), the search as the page makes it: the
// real window (a child process, under a display: xvfb-run) with that cache
// and its three accounts calls mail_search through window.kelo.invoke,
// against cache_search called directly (goal at most 1.5x).
#include <fcntl.h>
#include <notmuch.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "corpus_summary.h"
#include "mail/accounts/account_store.h"
#include "mail/cache/cache.h"
#include "mail/cache/cache_messages.h"
#include "mail/messages/message_detail.h"
#include "mail_corpus.h"
#include "model/mail_message.h"
#include "platform/data_dir.h"
#include "platform/settings_store.h"
#include "window_child.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelo::model::MailMessage;

constexpr std::size_t kPage = 200;
constexpr int kWarmRepeats = 9;
constexpr std::array kAccounts{"6f1c2d3e-0000-4000-8000-000000000001", "6f1c2d3e-0000-4000-8000-000000000002",
                               "6f1c2d3e-0000-4000-8000-000000000003"};
constexpr std::array kFolders{"INBOX", "INBOX", "INBOX", "Enviados", "Arquivo/2024", "Projetos/Implantação"};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double ms_of(const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; }

// The calling thread's processor time so far, in user and in system mode (ms).
std::pair<double, double> thread_cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return {ms_of(u.ru_utime), ms_of(u.ru_stime)};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The queries: words of the corpus's vocabulary by how common they are.
std::vector<std::string> queries() {
    const auto& words = corpus_detail::vocabulary().words;
    const auto& people = MailCorpus::senders();
    return {"de",
            "para",
            "que",
            "relatório",
            "cliente",
            "pagamento",
            words[3000],
            words[40000],
            words[200000],
            "Gonçalves",
            "Conceição",
            "Márcia Araújo",
            "contr",
            "pag",
            "imp",
            "nota fiscal",
            "reunião diretoria",
            "pedido urgente",
            people[0].email,
            "invoice"};
}

// The same words for notmuch: a word as a prefix ("word*"), an address as it
// is (notmuch reads it as a phrase).
std::string notmuch_query(std::string_view query) {
    std::string out;
    for (const auto& t : kelo::mail::search_tokens(query)) {
        if (!out.empty()) out += " AND ";
        out += t;
        if (t.find_first_of("@.") == std::string::npos) out += '*';
    }
    return out;
}

// Drops the pages of every file under `dir` from the page cache.
void evict(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

struct Timings {
    std::vector<double> cold;               // ms, by query
    std::vector<std::vector<double>> warm;  // ms, by query, by repeat
    std::vector<std::size_t> hits;          // rows, by query
};

// ------------------------------------------------------------ our side

struct Ours {
    fs::path dir;
    double store_ms = 0;
    double store_user_ms = 0, store_system_ms = 0;  // the storing thread's processor time

    fs::path file() const { return dir / "mail-cache.sqlite"; }
};

kelo::model::MailSummary summary_of(const CorpusFacts& f, std::size_t i) {
    const std::string folder = kFolders[(i / 3) % kFolders.size()];
    return corpus_summary(f, i, kAccounts[i % kAccounts.size()], folder,
                          1700000000u + static_cast<std::uint32_t>(folder.size()));
}

Timings time_ours(const Ours& ours, const std::vector<std::string>& qs) {
    Timings t;
    for (const auto& q : qs) {
        evict(ours.dir);
        auto cache = kelo::mail::open_mail_cache(ours.file());
        if (!cache) {
            std::printf("cache: %s\n", cache.error().c_str());
            std::exit(1);
        }
        const auto t0 = Clock::now();
        auto r = kelo::mail::cache_search(**cache, q, {});
        t.cold.push_back(ms_since(t0));
        t.hits.push_back(r ? r->size() : 0);
    }
    auto cache = kelo::mail::open_mail_cache(ours.file());
    t.warm.resize(qs.size());
    for (int k = 0; k < kWarmRepeats; ++k)
        for (std::size_t q = 0; q < qs.size(); ++q) {
            const auto t0 = Clock::now();
            auto r = kelo::mail::cache_search(**cache, qs[q], {});
            t.warm[q].push_back(ms_since(t0));
            if (!r) std::printf("cache_search: %s\n", r.error().c_str());
        }
    return t;
}

// ----------------------------------------------------------- notmuch side

notmuch_database_t* open_notmuch(const fs::path& maildir) {
    notmuch_database_t* db = nullptr;
    char* error = nullptr;
    if (notmuch_database_open_with_config(maildir.c_str(), NOTMUCH_DATABASE_MODE_READ_ONLY, "", nullptr, &db, &error) !=
        NOTMUCH_STATUS_SUCCESS) {
        std::printf("notmuch: %s\n", error ? error : "cannot open");
        std::exit(1);
    }
    return db;
}

// The newest 100 messages of the query, with what a result list shows.
std::size_t notmuch_search(notmuch_database_t* db, const std::string& query) {
    notmuch_query_t* q = notmuch_query_create(db, query.c_str());
    notmuch_query_set_sort(q, NOTMUCH_SORT_NEWEST_FIRST);
    notmuch_messages_t* messages = nullptr;
    std::size_t n = 0, bytes = 0;
    if (notmuch_query_search_messages(q, &messages) == NOTMUCH_STATUS_SUCCESS) {
        for (; n < static_cast<std::size_t>(kelo::mail::kSearchLimit) && notmuch_messages_valid(messages);
             notmuch_messages_move_to_next(messages), ++n) {
            notmuch_message_t* m = notmuch_messages_get(messages);
            bytes += static_cast<std::size_t>(notmuch_message_get_date(m) & 1);
            for (const char* h : {"from", "subject"})
                if (const char* v = notmuch_message_get_header(m, h)) bytes += std::strlen(v);
            notmuch_message_destroy(m);
        }
    }
    notmuch_query_destroy(q);
    if (bytes == SIZE_MAX) std::printf(" ");
    return n;
}

Timings time_notmuch(const fs::path& maildir, const std::vector<std::string>& qs) {
    Timings t;
    std::vector<std::string> nq;
    for (const auto& q : qs) nq.push_back(notmuch_query(q));
    for (const auto& q : nq) {
        evict(maildir / ".notmuch");
        notmuch_database_t* db = open_notmuch(maildir);
        const auto t0 = Clock::now();
        t.hits.push_back(notmuch_search(db, q));
        t.cold.push_back(ms_since(t0));
        notmuch_database_destroy(db);
    }
    notmuch_database_t* db = open_notmuch(maildir);
    t.warm.resize(qs.size());
    for (int k = 0; k < kWarmRepeats; ++k)
        for (std::size_t q = 0; q < nq.size(); ++q) {
            const auto t0 = Clock::now();
            notmuch_search(db, nq[q]);
            t.warm[q].push_back(ms_since(t0));
        }
    notmuch_database_destroy(db);
    return t;
}

double notmuch_new(const fs::path& root, const fs::path& maildir) {
    const fs::path config = root / "notmuch-config";
    std::ofstream(config) << "[database]\npath=" << maildir.string()
                          << "\n[new]\ntags=unread;inbox;\n[user]\nname=Bench\nprimary_email=bench@empresa.com.br\n"
                             "[maildir]\nsynchronize_flags=false\n";
    const std::string cmd = "NOTMUCH_CONFIG='" + config.string() + "' notmuch new --quiet";
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::printf("notmuch new failed\n");
        std::exit(1);
    }
    const double ms = ms_since(t0);
    ::getrusage(RUSAGE_CHILDREN, &after);
    std::printf("  notmuch new's processor time: user %.0f ms, system %.0f ms\n",
                ms_of(after.ru_utime) - ms_of(before.ru_utime), ms_of(after.ru_stime) - ms_of(before.ru_stime));
    return ms;
}

// ------------------------------------------------------------- one size

// Writes the maildir and stores the same messages in the cache.
Ours lay_down(std::size_t n, const fs::path& root, const fs::path& maildir) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
    Ours ours{root / "cache"};
    auto cache = kelo::mail::open_mail_cache(ours.file());
    if (!cache) {
        std::printf("cache: %s\n", cache.error().c_str());
        std::exit(1);
    }
    const MailCorpus corpus(20261216);
    std::vector<MailMessage> page;
    for (std::size_t i = 0; i < n; ++i) {
        CorpusMessage m = corpus.message(i);
        std::ofstream(maildir / "cur" / (std::to_string(i) + ".bench:2,S"), std::ios::binary) << m.raw;
        auto detail = kelo::mail::build_message_detail(m.raw, summary_of(m.facts, i), std::nullopt);
        if (!detail) {
            std::printf("message %zu: %s\n", i, detail.error().c_str());
            std::exit(1);
        }
        page.push_back(std::move(*detail));
        if (page.size() == kPage || i + 1 == n) {
            // Newest first, as a folder's listing gives them.
            std::reverse(page.begin(), page.end());
            const auto cpu0 = thread_cpu_ms();
            const auto t0 = Clock::now();
            auto r = kelo::mail::cache_put_messages(**cache, page);
            ours.store_ms += ms_since(t0);
            const auto cpu1 = thread_cpu_ms();
            ours.store_user_ms += cpu1.first - cpu0.first;
            ours.store_system_ms += cpu1.second - cpu0.second;
            if (!r) {
                std::printf("cache_put_messages: %s\n", r.error().c_str());
                std::exit(1);
            }
            page.clear();
        }
    }
    return ours;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line + "\n";
}

struct SizeResult {
    double median_ratio = 0, worst_ratio = 0, slowest_ms = 0;
    bool ok = true;
};

void print_table(const char* what, const std::vector<std::string>& qs, const Timings& ours, const Timings& nm,
                 bool warm, SizeResult& out) {
    std::printf("  %s                     ours med  worst | notmuch med  worst | ratio | hits ours/notmuch\n", what);
    std::vector<double> ratios;
    double slowest_ours = 0, slowest_nm = 0;
    for (std::size_t q = 0; q < qs.size(); ++q) {
        const double om = warm ? median(ours.warm[q]) : ours.cold[q];
        const double ow = warm ? *std::max_element(ours.warm[q].begin(), ours.warm[q].end()) : ours.cold[q];
        const double nmm = warm ? median(nm.warm[q]) : nm.cold[q];
        const double nmw = warm ? *std::max_element(nm.warm[q].begin(), nm.warm[q].end()) : nm.cold[q];
        ratios.push_back(om / nmm);
        slowest_ours = std::max(slowest_ours, ow);
        slowest_nm = std::max(slowest_nm, nmw);
        std::printf("  %-28.28s %8.2f %7.2f | %8.2f %7.2f | %5.2f | %zu/%zu\n", qs[q].c_str(), om, ow, nmm, nmw,
                    om / nmm, ours.hits[q], nm.hits[q]);
    }
    std::vector<double> ours_med, nm_med;
    for (std::size_t q = 0; q < qs.size(); ++q) {
        ours_med.push_back(warm ? median(ours.warm[q]) : ours.cold[q]);
        nm_med.push_back(warm ? median(nm.warm[q]) : nm.cold[q]);
    }
    out.median_ratio = median(ours_med) / median(nm_med);
    out.worst_ratio = *std::max_element(ratios.begin(), ratios.end());
    out.slowest_ms = std::max(out.slowest_ms, slowest_ours);
    std::printf(
        "  %s: median query ours %.2f ms, notmuch %.2f ms: %.2fx; median of the ratios %.2fx; worst query ratio "
        "%.2fx; slowest query ours %.2f ms, notmuch %.2f ms: %.2fx\n",
        what, median(ours_med), median(nm_med), out.median_ratio, median(ratios), out.worst_ratio, slowest_ours,
        slowest_nm, slowest_ours / slowest_nm);
}

// The cache's opening as a run's first mail command makes it: the file
// opened with its schema checked, then the rows of removed accounts looked
// for (there are none); against the bare library opening the same file and
// reading its version. The files' pages stay in memory; medians (ms).
void time_opening(const Ours& ours, std::size_t n) {
    const auto stored = [] {
        return kelo::Result<std::set<std::string, std::less<>>>(
            std::set<std::string, std::less<>>(kAccounts.begin(), kAccounts.end()));
    };
    std::vector<double> ours_ms, bare_ms;
    for (int k = 0; k < kWarmRepeats; ++k) {
        auto t0 = Clock::now();
        {
            auto cache = kelo::mail::open_mail_cache(ours.file());
            if (!cache || !kelo::mail::cache_purge_removed_accounts(**cache, stored)) {
                std::printf("the cache did not open: %s\n", cache ? "the check failed" : cache.error().c_str());
                std::exit(1);
            }
            ours_ms.push_back(ms_since(t0));
        }
        t0 = Clock::now();
        sqlite3* db = nullptr;
        int version = -1;
        if (sqlite3_open_v2(ours.file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                version = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        bare_ms.push_back(ms_since(t0));
        if (version < 0) {
            std::printf("sqlite3 did not open the cache\n");
            std::exit(1);
        }
    }
    std::printf(
        "  opening the cache of %zu messages with the check for removed accounts: median %.2f ms; sqlite3 opening "
        "it and reading its version %.2f ms; load average %s",
        n, median(ours_ms), median(bare_ms), load_average().c_str());
}

bool keep_files = false;

bool run_size(std::size_t n, int runs, const fs::path& root, std::optional<fs::path>* keep) {
    const fs::path maildir = root / "mail";
    std::printf("\n== %zu messages\n", n);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    Ours ours = lay_down(n, root, maildir);
    std::printf("  laid down in %.1f s\n", ms_since(t0) / 1000);
    const double nm_ms = notmuch_new(root, maildir);
    const double store_ratio = ours.store_ms / nm_ms;
    std::printf(
        "  storing: cache_put_messages %.0f ms (%.1f us each), notmuch new %.0f ms: %.3fx (goal: at most "
        "0.2x) %s\n",
        ours.store_ms, ours.store_ms * 1000 / static_cast<double>(n), nm_ms, store_ratio,
        store_ratio <= 0.2 ? "OK" : "OVER");
    // What the wall time held: processor time in the cache's own work and in
    // the system's (reads and writes of the files); the rest is waiting.
    std::printf("  storing's processor time: user %.0f ms, system %.0f ms, waiting %.0f ms\n", ours.store_user_ms,
                ours.store_system_ms, std::max(0.0, ours.store_ms - ours.store_user_ms - ours.store_system_ms));
    time_opening(ours, n);
    const auto qs = queries();
    bool ok = store_ratio <= 0.2;
    for (int run = 1; run <= runs; ++run) {
        std::printf("  run %d of %d, load average %s", run, runs, load_average().c_str());
        const Timings o = time_ours(ours, qs);
        const Timings m = time_notmuch(maildir, qs);
        SizeResult cold, warm;
        print_table("cold", qs, o, m, false, cold);
        print_table("warm", qs, o, m, true, warm);
        if (n < 50000) continue;
        for (auto* r : {&cold, &warm}) {
            const bool fast = n < 200000 || r->slowest_ms <= 50;
            const bool good = r->median_ratio <= 1.0 && r->worst_ratio <= 2.0 && fast;
            std::printf("  %s goals at %zu: median %.2fx (<= 1x), worst query %.2fx (<= 2x)%s: %s\n",
                        r == &cold ? "cold" : "warm", n, r->median_ratio, r->worst_ratio,
                        n >= 200000 ? (fast ? ", no query over 50 ms" : ", a query over 50 ms") : "",
                        good ? "OK" : "OVER");
            ok = ok && good;
        }
    }
    std::error_code ec;
    if (keep_files) return ok;
    fs::remove_all(maildir, ec);
    if (keep && n == 50000)
        *keep = ours.dir;
    else
        fs::remove_all(ours.dir, ec);
    return ok;
}

// ------------------------------------------------- through the real window

constexpr int kRepeats = 20;
constexpr int kWindowRuns = 5;

const std::vector<std::string>& account_ids() {
    static const std::vector<std::string> ids(kAccounts.begin(), kAccounts.end());
    return ids;
}

struct PathRun {
    std::vector<double> means;  // microseconds per call, by query
    std::vector<double> hits;   // rows per call, by query
};

PathRun direct_path(kelo::mail::MailCache& cache) {
    PathRun out;
    const auto qs = queries();
    for (const auto& q : qs) (void)kelo::mail::cache_search(cache, q, account_ids());  // warm
    for (const auto& q : qs) {
        std::size_t rows = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < kRepeats; ++i) {
            auto r = kelo::mail::cache_search(cache, q, account_ids());
            rows += r ? r->size() : 0;
        }
        out.means.push_back(ms_since(t0) * 1000 / kRepeats);
        out.hits.push_back(static_cast<double>(rows) / kRepeats);
    }
    return out;
}

// The page's side: the same loops through window.kelo.invoke, timed in the
// page; returns [[microseconds per call, rows per call], ...] by query.
std::string window_script() {
    nlohmann::json qs(queries());
    return "const qs = " + qs.dump() + "; const k = " + std::to_string(kRepeats) +
           ";"
           "const search = q => window.kelo.invoke('mail_search', {query: q});"
           "for (const q of qs) await search(q);"
           "const out = [];"
           "for (const q of qs) {"
           "  let rows = 0; const t0 = performance.now();"
           "  for (let i = 0; i < k; i++) rows += (await search(q)).length;"
           "  out.push([(performance.now() - t0) * 1000 / k, rows / k]);"
           "}"
           "return out;";
}

fs::path g_window_cache;

// A copy that is on the disk before the child starts: the kernel's write-back
// of a few hundred megabytes would otherwise run during the timed calls.
void copy_written_out(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The child's data folder: a copy of the cache and the three accounts.
void prepare_app_data(const fs::path& data) {
    const fs::path dir = data / kelo::platform::kAppDirName;
    fs::create_directories(dir);
    const std::string name(kelo::mail::kCacheFileName);
    for (const char* suffix : {"", "-wal"})
        if (fs::exists(g_window_cache / (name + suffix)))
            copy_written_out(g_window_cache / (name + suffix), dir / (name + suffix));
    kelo::platform::SettingsStores stores(dir);  // writes mail.json when it goes
    (void)kelo::mail::update_mail_accounts(stores, [](std::vector<kelo::model::MailAccount>& list) {
        for (const auto& id : account_ids()) {
            kelo::model::MailAccount a;
            a.id = id;
            a.label = a.display_name = "Conta " + id.substr(id.size() - 1);
            a.email = a.username = "conta" + id.substr(id.size() - 1) + "@empresa.com.br";
            a.imap = {"127.0.0.1", 993, kelo::model::MailSecurity::tls};
            a.smtp = {"127.0.0.1", 465, kelo::model::MailSecurity::tls};
            kelo::mail::upsert_account(list, a);
        }
    });
}

std::optional<PathRun> window_path(const char* self) {
    auto run = window_bench::spawn(self, "real", window_script(), std::chrono::seconds(300), &prepare_app_data);
    if (!run.result) return std::nullopt;
    auto v = nlohmann::json::parse(*run.result, nullptr, false);
    if (!v.is_array() || v.size() != queries().size()) {
        std::printf("window path: %s\n", run.result->c_str());
        return std::nullopt;
    }
    PathRun out;
    for (const auto& q : v) {
        out.means.push_back(q.at(0).get<double>());
        out.hits.push_back(q.at(1).get<double>());
    }
    return out;
}

// Both paths, run after run; false when a path failed or their answers differ.
bool compare_paths(const char* self, const fs::path& cache_dir) {
    g_window_cache = cache_dir;
    auto cache = kelo::mail::open_mail_cache(cache_dir / kelo::mail::kCacheFileName);
    if (!cache) {
        std::printf("window path: %s\n", cache.error().c_str());
        return false;
    }
    // Each run times both paths one right after the other, so that the
    // machine's load weighs alike on both; the ratio is the median of the
    // runs' ratios.
    std::vector<double> direct, window, ratios;
    for (int i = 0; i < kWindowRuns; ++i) {
        auto d = direct_path(**cache);
        auto w = window_path(self);
        if (!w) {
            std::printf("window path: the window gave no answer\n");
            return false;
        }
        if (w->hits != d.hits) {
            std::printf("window path: the window found other rows than cache_search\n");
            return false;
        }
        direct.push_back(median(d.means));
        window.push_back(median(w->means));
        ratios.push_back(window.back() / direct.back());
        std::printf("  run %d: window %.1f us, direct %.1f us: %.2fx\n", i + 1, window.back(), direct.back(),
                    ratios.back());
    }
    const double r = median(ratios);
    std::printf(
        "median search at 50000, %d queries x %d calls, %d runs: mail_search through the window %.1f us, "
        "cache_search called directly %.1f us (medians of the runs): %.2fx (median of the runs' ratios; goal: at "
        "most 1.50x) %s\n",
        static_cast<int>(queries().size()), kRepeats, kWindowRuns, median(window), median(direct), r,
        r <= 1.5 ? "OK" : "OVER");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code)) return code;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::size_t> sizes{5000, 50000, 200000};
    bool window = true;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--no-window") window = false;
        if (a == "--keep-files") keep_files = true;
        if (a.starts_with("--runs=")) runs = std::max(1, std::stoi(std::string(a.substr(7))));
        if (a.starts_with("--sizes=")) {
            sizes.clear();
            std::string list(a.substr(8));
            for (std::size_t p = 0; p < list.size();) {
                std::size_t c = list.find(',', p);
                sizes.push_back(std::stoul(list.substr(p, c - p)));
                p = c == std::string::npos ? list.size() : c + 1;
            }
        }
    }
    std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
    const fs::path base = ::mkdtemp(tmpl.data());
    // A step that fails ends the program with std::exit or an exception; the
    // generated mail (gigabytes at the larger sizes) goes with it all the same.
    static fs::path scratch;
    if (!keep_files) {
        scratch = base;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch, ec);
        });
    }
    bool ok = true;
    try {
        std::optional<fs::path> window_cache;
        for (std::size_t n : sizes) ok = run_size(n, runs, base / std::to_string(n), &window_cache) && ok;
        if (window && window_cache) ok = compare_paths(argv[0], *window_cache) && ok;
    } catch (const std::exception& e) {
        std::printf("stopped: %s\n", e.what());
        ok = false;
    }
    if (keep_files) std::printf("files kept in %s\n", base.c_str());
    return ok ? 0 : 1;
}
