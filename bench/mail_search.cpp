// The mail cache holding 50,000 summaries with bodies (varied Portuguese and
// English mail built from word lists): the median time of one search through
// cache_search against the same full-text query run by hand on a bare SQLite
// connection (the floor; goal at most 1.5x), and the cost of storing the
// 50,000 messages in pages of 200 (one transaction each) against the same
// rows inserted by hand.
//
// Then the search as the page makes it: the real window (a child process,
// run under a display: xvfb-run) with that cache and the three accounts in
// its data folder calls mail_search through window.kelo.invoke, against
// cache_search called directly on the same cache for the same accounts
// (goal at most 1.5x). Each query runs kRepeats times in a row on both
// paths; the figure of a path is the median over the queries of the mean
// time of one call.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "json/json.h"
#include "mail/account_store.h"
#include "mail/cache.h"
#include "mail/cache_messages.h"
#include "mail/sqlite.h"
#include "model/mail_message.h"
#include "platform/data_dir.h"
#include "platform/settings_store.h"
#include "ratio_reporter.h"
#include "window_child.h"

namespace {

namespace fs = std::filesystem;
using kelo::mail::MailCacheHandle;
using kelo::model::MailMessage;

constexpr std::size_t kMessages = 50000;
constexpr std::size_t kPage = 200;

constexpr std::array kFirstNames{"Ana",   "José",   "Maria",  "João",    "Francisca", "Antônio", "Luíza",
                                 "Paulo", "Márcia", "Carlos", "Beatriz", "Sérgio",    "Helena",  "Rafael",
                                 "Júlia", "Thomas", "Emily",  "Michael", "Sarah",     "David",   "Olivia"};
constexpr std::array kLastNames{"Souza",   "Araújo",   "Gonçalves", "Conceição", "Ribeiro",  "Magalhães", "Lima",
                                "Falcão",  "Brandão",  "Nogueira",  "Smith",     "Johnson",  "Williams",  "Brown",
                                "Peixoto", "Sant'Ana", "Guimarães", "Esteves",   "Carvalho", "Miller"};
constexpr std::array kDomains{"empresa.com.br", "fabrica.ind.br",  "cliente.com",   "vendor.example",
                              "gmail.com",      "contabil.com.br", "logistica.net", "acme-corp.com"};
constexpr std::array kPortuguese{
    "relatório",   "reunião",     "proposta",    "orçamento",   "contrato",     "entrega",     "pedido",
    "nota",        "fiscal",      "pagamento",   "vencimento",  "cobrança",     "aprovação",   "revisão",
    "cliente",     "fornecedor",  "estoque",     "produção",    "qualidade",    "auditoria",   "balanço",
    "trimestral",  "mensal",      "semanal",     "diretoria",   "planejamento", "logística",   "transporte",
    "manutenção",  "equipamento", "segurança",   "treinamento", "férias",       "benefícios",  "folha",
    "imposto",     "declaração",  "prazo",       "urgente",     "confirmação",  "agenda",      "apresentação",
    "resultado",   "meta",        "comissão",    "desconto",    "licitação",    "projeto",     "cronograma",
    "implantação", "integração",  "sistema",     "acesso",      "senha",        "atualização", "versão",
    "ação",        "análise",     "solicitação", "atendimento", "chamado",      "suporte",     "garantia",
    "devolução"};
constexpr std::array kEnglish{
    "invoice",  "meeting",  "schedule", "report",    "quarterly", "budget",  "approval", "shipment", "order",
    "payment",  "reminder", "review",   "contract",  "proposal",  "update",  "release",  "security", "account",
    "customer", "supplier", "delivery", "deadline",  "project",   "roadmap", "summary",  "feedback", "request",
    "support",  "ticket",   "warranty", "return",    "training",  "holiday", "benefits", "payroll",  "tax",
    "audit",    "forecast", "revenue",  "margin",    "pipeline",  "launch",  "agenda",   "minutes",  "follow",
    "urgent",   "pending",  "resolved", "migration", "database",  "server",  "outage",   "incident", "status"};
constexpr std::array kFiller{"de",     "da",       "do",    "para",     "com",    "em",       "o",
                             "a",      "e",        "que",   "the",      "and",    "for",      "with",
                             "of",     "to",       "is",    "on",       "segue",  "conforme", "favor",
                             "please", "attached", "anexo", "obrigado", "thanks", "regards",  "att"};
constexpr std::array kFolders{"INBOX", "INBOX", "INBOX", "Enviados", "Arquivo/2024", "Projetos/Implantação"};
constexpr std::array kAccounts{"6f1c2d3e-0000-4000-8000-000000000001", "6f1c2d3e-0000-4000-8000-000000000002",
                               "6f1c2d3e-0000-4000-8000-000000000003"};

template <class List>
const char* pick(std::mt19937& rng, const List& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
}

std::string words(std::mt19937& rng, std::size_t n, bool portuguese) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += (i % 13 == 0) ? ". " : " ";
        int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        if (kind < 4)
            out += pick(rng, kFiller);
        else if (kind < 8)
            out += portuguese ? pick(rng, kPortuguese) : pick(rng, kEnglish);
        else if (kind == 8)
            out += portuguese ? pick(rng, kEnglish) : pick(rng, kPortuguese);
        else
            out += std::to_string(std::uniform_int_distribution<int>(1, 99999)(rng));
    }
    return out;
}

std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const std::vector<MailMessage>& corpus() {
    static const std::vector<MailMessage> list = [] {
        std::mt19937 rng(20240501);
        std::vector<MailMessage> out;
        out.reserve(kMessages);
        const std::time_t start = 1672531200;  // 2023-01-01T00:00:00Z
        std::map<std::string, std::uint32_t> next_uid;
        for (std::size_t i = 0; i < kMessages; ++i) {
            const bool portuguese = std::uniform_int_distribution<int>(0, 9)(rng) < 7;
            MailMessage m;
            auto& s = m.summary;
            s.account_id = pick(rng, kAccounts);
            s.folder = pick(rng, kFolders);
            s.uidvalidity = 1700000000u + static_cast<std::uint32_t>(s.folder.size());
            s.uid = ++next_uid[s.account_id + "\n" + s.folder];
            std::string first = pick(rng, kFirstNames), last = pick(rng, kLastNames);
            s.from = {i % 9 ? first + " " + last : "", ascii_lower(std::string(1, first[0])) + "." +
                                                           std::to_string(i % 997) + "@" + pick(rng, kDomains)};
            const int prefix = std::uniform_int_distribution<int>(0, 5)(rng);
            s.subject = std::string(prefix == 0   ? "Re: "
                                    : prefix == 1 ? "Fwd: "
                                                  : "") +
                        words(rng, std::uniform_int_distribution<std::size_t>(2, 9)(rng), portuguese);
            const std::time_t t = start + std::uniform_int_distribution<std::time_t>(0, 2L * 365 * 86400)(rng);
            std::tm tm{};
            ::gmtime_r(&t, &tm);
            char date[32];
            std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &tm);
            s.date = date;
            s.seen = i % 3 != 0;
            s.flagged = i % 29 == 0;
            s.has_attachments = i % 7 == 0;
            s.message_id = "<" + std::to_string(i) + "." + std::to_string(rng()) + "@" + pick(rng, kDomains) + ">";
            m.message_id = s.message_id;
            m.to = {{"", "equipe@empresa.com.br"}};
            // Bodies from a few lines to a few pages.
            std::size_t body_words = std::uniform_int_distribution<std::size_t>(15, 60)(rng);
            if (i % 10 == 0) body_words *= 12;
            m.text = words(rng, body_words, portuguese);
            out.push_back(std::move(m));
        }
        return out;
    }();
    return list;
}

constexpr std::array kQueries{"relatorio",
                              "reunião diretoria",
                              "invoice",
                              "orçamento aprovação",
                              "meeting schedule",
                              "Araújo",
                              "gonçalves",
                              "contr",
                              "urgente prazo",
                              "quarterly revenue forecast",
                              "empresa.com.br",
                              "nota fiscal",
                              "NOT applicable",
                              "implantação sistema",
                              "outage incident status",
                              "a.17@cliente.com",
                              "licitacao",
                              "Sant'Ana pedido",
                              "12345",
                              "payroll tax benefits"};

struct Bench {
    fs::path dir;
    MailCacheHandle cache;
};

Bench& bench() {
    static Bench b = [] {
        std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
        Bench out{::mkdtemp(tmpl.data()), nullptr};
        return out;
    }();
    return b;
}

std::map<std::string, std::vector<double>> samples;  // microseconds per query, by benchmark

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_StoreMessages(benchmark::State& state) {
    const auto& all = corpus();
    for (auto _ : state) {
        fs::remove_all(bench().dir / "store");
        bench().cache.reset();
        auto cache = kelo::mail::open_mail_cache(bench().dir / "store" / "mail-cache.sqlite");
        if (!cache) {
            state.SkipWithError(cache.error().c_str());
            return;
        }
        for (std::size_t i = 0; i < all.size(); i += kPage) {
            auto r =
                kelo::mail::cache_put_messages(**cache, std::span(all).subspan(i, std::min(kPage, all.size() - i)));
            if (!r) {
                state.SkipWithError(r.error().c_str());
                return;
            }
        }
        bench().cache = *cache;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

// The same rows written by hand: JSON texts made beforehand, one prepared
// statement per table, one transaction per page.
void BM_StoreByHand(benchmark::State& state) {
    const auto& all = corpus();
    std::vector<std::array<std::string, 3>> rows;  // message json, summary json, sender
    for (const auto& m : all)
        rows.push_back({kelo::model::write_mail_message(m), kelo::json::to_text(m.summary),
                        m.summary.from.name + " " + m.summary.from.email});
    for (auto _ : state) {
        fs::remove_all(bench().dir / "hand");
        fs::path path = bench().dir / "hand" / "mail-cache.sqlite";
        // The cache makes the schema; then a bare connection writes.
        const bool schema = kelo::mail::open_mail_cache(path).has_value();
        auto db = kelo::mail::sqlite::Database::open(path);
        if (!schema || !db) {
            state.SkipWithError("open");
            return;
        }
        auto ins_m =
            db->prepare("INSERT INTO messages (account_id, folder, uidvalidity, uid, json) VALUES (?1,?2,?3,?4,?5)");
        auto ins_s = db->prepare(
            "INSERT INTO summaries (account_id, folder, uidvalidity, uid, date, json) VALUES (?1,?2,?3,?4,?5,?6) "
            "RETURNING rowid");
        auto ins_f = db->prepare("INSERT INTO search (rowid, subject, sender, body) VALUES (?1,?2,?3,?4)");
        if (!ins_m || !ins_s || !ins_f) {
            state.SkipWithError("prepare");
            return;
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i % kPage == 0) (void)db->exec("BEGIN");
            const auto& s = all[i].summary;
            for (auto* st : {&*ins_m, &*ins_s}) {
                (void)st->bind(1, s.account_id);
                (void)st->bind(2, s.folder);
                (void)st->bind(3, std::int64_t{s.uidvalidity});
                (void)st->bind(4, std::int64_t{s.uid});
            }
            (void)ins_m->bind(5, rows[i][0]);
            (void)ins_m->run();
            ins_m->reset();
            (void)ins_s->bind(5, s.date);
            (void)ins_s->bind(6, rows[i][1]);
            auto row = ins_s->step();
            std::int64_t rowid = row && *row ? ins_s->int64(0) : 0;
            (void)ins_s->run();
            ins_s->reset();
            (void)ins_f->bind(1, rowid);
            (void)ins_f->bind(2, s.subject);
            (void)ins_f->bind(3, rows[i][2]);
            (void)ins_f->bind(4, all[i].text);
            (void)ins_f->run();
            ins_f->reset();
            if (i % kPage == kPage - 1 || i + 1 == all.size()) (void)db->exec("COMMIT");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

void BM_CacheSearch(benchmark::State& state) {
    if (!bench().cache) {
        state.SkipWithError("the store benchmark must run first");
        return;
    }
    auto& times = samples["BM_CacheSearch"];
    std::size_t q = 0, hits = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = kelo::mail::cache_search(*bench().cache, kQueries[q++ % kQueries.size()], {});
        const auto t1 = std::chrono::steady_clock::now();
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        hits += r->size();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// SQLite's own full-text query on the same tables: the same statement,
// prepared once, with the match texts made beforehand; the rows' JSON is read
// but not decoded.
void BM_Fts5Floor(benchmark::State& state) {
    if (!bench().cache) {
        state.SkipWithError("the store benchmark must run first");
        return;
    }
    auto& times = samples["BM_Fts5Floor"];
    auto db = kelo::mail::sqlite::Database::open(bench().dir / "store" / "mail-cache.sqlite");
    if (!db) {
        state.SkipWithError("open");
        return;
    }
    std::vector<std::string> matches;
    for (const char* q : kQueries) matches.push_back(kelo::mail::search_match_expression(q));
    auto st = db->prepare(
        "SELECT s.json FROM search JOIN summaries s ON s.rowid = search.rowid\n"
        "             WHERE search MATCH ? ORDER BY s.date DESC LIMIT 100");
    if (!st) {
        state.SkipWithError(st.error().message.c_str());
        return;
    }
    std::size_t q = 0, hits = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        (void)st->bind(1, matches[q++ % matches.size()]);
        std::size_t bytes = 0;
        while (st->step().value_or(false)) {
            bytes += st->text(0).value_or("").size();
            ++hits;
        }
        st->reset();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bytes);
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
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
    for (const char* q : kQueries) (void)kelo::mail::cache_search(cache, q, account_ids());  // warm
    for (const char* q : kQueries) {
        std::size_t rows = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kRepeats; ++i) {
            auto r = kelo::mail::cache_search(cache, q, account_ids());
            rows += r ? r->size() : 0;
        }
        const auto t1 = std::chrono::steady_clock::now();
        out.means.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kRepeats);
        out.hits.push_back(static_cast<double>(rows) / kRepeats);
    }
    return out;
}

// The page's side: the same loops through window.kelo.invoke, timed in the
// page; returns [[microseconds per call, rows per call], ...] by query.
std::string window_script() {
    nlohmann::json queries(std::vector<std::string>(kQueries.begin(), kQueries.end()));
    return "const qs = " + queries.dump() + "; const k = " + std::to_string(kRepeats) +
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
        if (fs::exists(bench().dir / "store" / (name + suffix)))
            copy_written_out(bench().dir / "store" / (name + suffix), dir / (name + suffix));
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
    if (!v.is_array() || v.size() != kQueries.size()) {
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
bool compare_paths(const char* self) {
    bench().cache.reset();  // closed, so that its file can be copied whole
    auto cache = kelo::mail::open_mail_cache(bench().dir / "store" / "mail-cache.sqlite");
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
        "median search, %d queries x %d calls, %d runs: mail_search through the window %.1f us, "
        "cache_search called directly %.1f us (medians of the runs): %.2fx (median of the runs' ratios; goal: at "
        "most 1.50x) %s\n",
        static_cast<int>(kQueries.size()), kRepeats, kWindowRuns, median(window), median(direct), r,
        r <= 1.5 ? "OK" : "OVER");
    return true;
}

BENCHMARK(BM_StoreMessages)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreByHand)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CacheSearch)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(BM_Fts5Floor)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code)) return code;
    benchmark::Initialize(&argc, argv);
    corpus();  // built once, outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    if (t.count("BM_StoreMessages") && t.count("BM_StoreByHand") && t["BM_StoreByHand"] > 0)
        std::printf("storing %zu messages in pages of %zu: %.0f ms (%.1f us each), by hand %.0f ms: %.2fx\n", kMessages,
                    kPage, t["BM_StoreMessages"], t["BM_StoreMessages"] * 1000.0 / kMessages, t["BM_StoreByHand"],
                    t["BM_StoreMessages"] / t["BM_StoreByHand"]);
    const double ours = median(samples["BM_CacheSearch"]), floor = median(samples["BM_Fts5Floor"]);
    if (ours > 0 && floor > 0) {
        const double r = ours / floor;
        std::printf("median search: cache_search %.1f us, fts5 query by hand %.1f us: %.2fx (goal: at most 1.50x) %s\n",
                    ours, floor, r, r <= 1.5 ? "OK" : "OVER");
    }
    const bool window = bench().cache && compare_paths(argv[0]);
    bench().cache.reset();
    std::error_code ec;
    fs::remove_all(bench().dir, ec);
    benchmark::Shutdown();
    return window ? 0 : 1;
}
