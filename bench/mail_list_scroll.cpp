// Scrolling a 50,000-message folder in the mail screen of the real window:
// the page opens the screen, picks INBOX and scrolls the list from the top
// to the bottom a page at a time. The mail commands the screen calls are
// answered by this program (one account, one folder of 50,000 summaries of
// varied senders and subjects, pages built on demand), so the figures are
// the front end's and the channel's. Reported, for each of three runs (a
// fresh window each): for each page, the time from its answer reaching the
// page to its rows being on screen (goal: at most 50 ms), for the pages the
// scroll reaches and apart for the first, which comes with the folder's
// opening; the most rows the list held in the DOM (goal: bounded, far below
// the folder's size); and the peak memory of the web view's processes
// (VmHWM, summed) after the first 2,000 messages and after all 50,000 were
// scrolled through (goal: the second within 50 MiB of the first). Every
// goal must hold in each run.
#include <nlohmann/json.hpp>

#include <ctime>
#include <random>

#include "mail_corpus.h"
#include "process_memory.h"
#include "window_child.h"

namespace {

constexpr std::uint32_t kTotal = 50000;
// The memory after this many messages is the base the rest is held to.
constexpr std::uint32_t kEarly = 2000;
constexpr long kMemoryGoalKib = 50 * 1024;
constexpr int kRuns = 3;

std::string page_json(const nlohmann::json& args) {
    std::uint32_t offset = args.value("offset", 0u), limit = args.value("limit", 50u);
    if (limit == 0) limit = 50;
    nlohmann::json messages = nlohmann::json::array();
    for (std::uint32_t i = offset; i < kTotal && i < offset + limit; ++i) {
        // Each message its own sender, subject and state; newest first, a
        // few an hour over the folder's last months.
        std::mt19937 rng(i);
        CorpusPerson from = corpus_sender(rng);
        std::string subject = corpus_subject(rng, static_cast<int>(kTotal - i));
        if (i % 4 == 1) subject = "Re: " + subject;
        std::uniform_int_distribution<int> percent(0, 99);
        std::time_t when = 1797000000 - static_cast<std::time_t>(i) * 1300 - percent(rng) * 7;
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&when));
        messages.push_back({{"account_id", "bench"},
                            {"folder", "INBOX"},
                            {"uidvalidity", 1},
                            {"uid", kTotal - i},
                            {"from", {{"name", from.name}, {"email", from.email}}},
                            {"subject", subject},
                            {"date", date},
                            {"seen", percent(rng) >= 15},
                            {"flagged", percent(rng) < 5},
                            {"answered", percent(rng) < 20},
                            {"has_attachments", percent(rng) < 20},
                            {"message_id", "<" + std::to_string(i) + "@exemplo.com.br>"}});
    }
    return nlohmann::json{{"messages", messages}, {"total", kTotal}, {"offset", offset}, {"offline", nullptr}}.dump();
}

// The peak memory of the web view's processes (every process below this
// one), each and summed.
std::string web_memory_json() {
    nlohmann::json procs = nlohmann::json::array();
    long total = 0;
    for (pid_t pid : process_family()) {
        if (pid == ::getpid()) continue;
        long hwm = status_kib(pid, "VmHWM:");
        procs.push_back({{"name", process_name(pid)}, {"hwm_kib", hwm}});
        total += hwm;
    }
    return nlohmann::json{{"hwm_kib", total}, {"processes", procs}}.dump();
}

std::optional<std::string> mail_answer(const kelo::fw::Call& call) {
    if (call.name == "bench_web_memory") return web_memory_json();
    if (call.name == "mail_list_accounts")
        return R"([{"id":"bench","label":"Bench","display_name":"Bench","email":"bench@exemplo.com.br",)"
               R"("username":"bench","imap":{"host":"127.0.0.1","port":993,"security":"tls"},)"
               R"("smtp":{"host":"127.0.0.1","port":465,"security":"tls"},"signature":"","auth":"password",)"
               R"("notify":false}])";
    if (call.name == "mail_list_folders")
        return R"([{"path":"INBOX","name":"INBOX","role":"inbox","selectable":true,"unread":0}])";
    if (call.name == "mail_list_messages") return page_json(call.args);
    if (call.name == "mail_list_unified") return R"({"messages":[],"errors":[],"offline":[]})";
    if (call.name == "mail_check_new") return R"({"messages":[],"errors":[]})";
    return std::nullopt;
}

// The real application; the mail commands above are answered here: the call
// runs as a "ping" through the dispatcher and its answer is replaced.
int run_with_mail(const std::string& script) {
    return window_bench::run_real(script, [](kelo::fw::Call& call) {
        auto answer = mail_answer(call);
        if (!answer) return;
        call.name = "ping";
        auto inner = std::move(call.reply);
        call.reply = [inner, text = std::move(*answer)](kelo::Result<std::string>) { inner(text); };
    });
}

// Runs with TOTAL and EARLY defined before it.
const char* kScript = R"JS(
const frame = () => new Promise((r) => requestAnimationFrame(r));
const waitFor = async (f, limit = 30000) => {
  const t0 = performance.now();
  for (;;) {
    const v = f();
    if (v) return v;
    if (performance.now() - t0 > limit) throw new Error("timeout");
    await frame();
  }
};
[...document.querySelectorAll("nav.bar-nav button")].find((b) => b.textContent === "E-mail").click();
(await waitFor(() => document.querySelector('.mail-folder[data-folder="INBOX"]'))).click();
const list = await waitFor(() => {
  const l = document.querySelector(".mail-list");
  return l && l.dataset.count === String(TOTAL) && l.querySelector(".mail-row-subject") ? l : null;
});
let maxRows = 0, early = null;
const rowHeight = list.querySelector(".mail-row").offsetHeight;
for (let top = 0; top < TOTAL * rowHeight; top += 50 * rowHeight) {
  list.scrollTop = top;
  await frame();
  await waitFor(() => !list.querySelector(".mail-row .muted"));
  maxRows = Math.max(maxRows, list.querySelectorAll(".mail-row").length);
  if (!early && top + list.clientHeight >= EARLY * rowHeight) early = await window.kelo.invoke("bench_web_memory");
}
await frame();
await frame();
const late = await window.kelo.invoke("bench_web_memory");
const at = {};
for (const m of performance.getEntriesByType("mark")) {
  const p = /^mail-page:(\d+):(answer|laid-out|shown)$/.exec(m.name);
  if (p) (at[p[1]] ||= {})[p[2]] = m.startTime;
}
// The first page came with the folder's opening; the others with the scroll.
const first = at["0"];
const done = Object.entries(at)
  .filter(([offset, v]) => offset !== "0" && v.answer !== undefined && v.shown !== undefined)
  .map(([, v]) => v);
return { lags: done.map((v) => v.shown - v.answer), layout: done.map((v) => v["laid-out"] - v.answer),
         first: first && first.shown !== undefined ? [first["laid-out"] - first.answer, first.shown - first.answer] : null,
         maxRows, total: Number(list.dataset.count), early, late };
)JS";

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double worst_of(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

double mib(long kib) { return static_cast<double>(kib) / 1024; }

enum class Outcome { Failed, Over, Held };

// One run in a fresh window, its figures printed.
Outcome one_run(const char* self, int n) {
    std::string script =
        "const TOTAL = " + std::to_string(kTotal) + ", EARLY = " + std::to_string(kEarly) + ";" + kScript;
    auto run = window_bench::spawn(self, "real", script, std::chrono::seconds(600));
    auto v = run.result ? nlohmann::json::parse(*run.result, nullptr, false) : nlohmann::json();
    if (!v.is_object() || !v.contains("lags") || !v["early"].is_object() || !v["late"].is_object()) {
        std::printf("run %d: the scroll did not finish: %s\n", n, run.result ? run.result->c_str() : "no result");
        return Outcome::Failed;
    }
    if (!v["first"].is_array()) {
        std::printf("run %d: the folder's first page was not shown\n", n);
        return Outcome::Failed;
    }
    std::vector<double> lags = v["lags"].get<std::vector<double>>();
    std::vector<double> layout = v["layout"].get<std::vector<double>>();
    double first_layout = v["first"][0].get<double>(), first_shown = v["first"][1].get<double>();
    double worst = worst_of(lags);
    int rows = v["maxRows"].get<int>(), total = v["total"].get<int>();
    long early = v["early"]["hwm_kib"].get<long>(), late = v["late"]["hwm_kib"].get<long>();
    bool times_ok = !lags.empty() && worst <= 50 && first_shown <= 50;
    bool memory_ok = late - early <= kMemoryGoalKib;
    auto over = std::count_if(lags.begin(), lags.end(), [](double ms) { return ms > 50; });
    std::printf(
        "run %d (load %s): scrolling a %d-message folder, %zu pages after the first: answer to rows on screen "
        "median %.1f ms, p95 %.1f ms, worst %.1f ms (%td pages over 50 ms); the first page, on opening the "
        "folder: %.1f ms (goal: every page within 50 ms) %s\n",
        n, load_average().c_str(), total, lags.size(), percentile(lags, 0.5), percentile(lags, 0.95), worst, over,
        first_shown, times_ok ? "OK" : "OVER");
    std::printf(
        "  answer to rows laid out in the DOM: median %.1f ms, p95 %.1f ms, worst %.1f ms; first page %.1f ms\n",
        percentile(layout, 0.5), percentile(layout, 0.95), worst_of(layout), first_layout);
    std::printf("  at most %d rows in the DOM (%.2f%% of the folder) %s\n", rows, 100.0 * rows / std::max(total, 1),
                rows <= 100 ? "OK" : "OVER");
    std::printf(
        "  peak of the web view's processes: %.1f MiB after %u messages, %.1f MiB after %d: %+.1f MiB "
        "(goal: at most +%ld MiB) %s\n",
        mib(early), kEarly, mib(late), total, mib(late - early), kMemoryGoalKib / 1024, memory_ok ? "OK" : "OVER");
    for (auto& p : v["late"]["processes"])
        std::printf("    %-16s peak %.1f MiB\n", p["name"].get<std::string>().c_str(), mib(p["hwm_kib"].get<long>()));
    if (lags.empty()) return Outcome::Failed;
    return times_ok && memory_ok && rows <= 100 ? Outcome::Held : Outcome::Over;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code,
                                 [](const std::string&, const std::string& script) { return run_with_mail(script); }))
        return code;
    int held = 0, failed = 0;
    for (int n = 1; n <= kRuns; ++n) {
        Outcome o = one_run(argv[0], n);
        held += o == Outcome::Held ? 1 : 0;
        failed += o == Outcome::Failed ? 1 : 0;
    }
    std::printf("every goal held in %d of %d runs in a row %s\n", held, kRuns, held == kRuns ? "OK" : "OVER");
    return failed == 0 ? 0 : 1;
}
