// Scrolling a 20,000-message folder in the mail screen of the real window:
// the page opens the screen, picks INBOX and scrolls the list from the top
// to the bottom a page at a time. The mail commands the screen calls are
// answered by this program (one account, one folder of 20,000 summaries,
// pages built on demand), so the figures are the front end's and the
// channel's. Reported: for each page, the time from its answer reaching the
// page to its rows being on screen (goal: at most 50 ms), and the most rows
// the list held in the DOM (goal: bounded, far below the folder's size).
#include <nlohmann/json.hpp>

#include "window_child.h"

namespace {

constexpr std::uint32_t kTotal = 20000;

std::string page_json(const nlohmann::json& args) {
    std::uint32_t offset = args.value("offset", 0u), limit = args.value("limit", 50u);
    if (limit == 0) limit = 50;
    nlohmann::json messages = nlohmann::json::array();
    for (std::uint32_t i = offset; i < kTotal && i < offset + limit; ++i)
        messages.push_back({{"account_id", "bench"},
                            {"folder", "INBOX"},
                            {"uidvalidity", 1},
                            {"uid", kTotal - i},
                            {"from", {{"name", "Remetente " + std::to_string(i % 97)}, {"email", "r@exemplo.com.br"}}},
                            {"subject", "Mensagem número " + std::to_string(i)},
                            {"date", "2026-12-15T10:00:00Z"},
                            {"seen", i % 3 != 0},
                            {"flagged", i % 11 == 0},
                            {"answered", false},
                            {"has_attachments", i % 7 == 0},
                            {"message_id", "<" + std::to_string(i) + "@exemplo.com.br>"}});
    return nlohmann::json{{"messages", messages}, {"total", kTotal}, {"offset", offset}, {"offline", nullptr}}.dump();
}

std::optional<std::string> mail_answer(const kelo::fw::Call& call) {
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
  return l && l.dataset.count === "20000" && l.querySelector(".mail-row-subject") ? l : null;
});
let maxRows = 0;
const rowHeight = list.querySelector(".mail-row").offsetHeight;
for (let top = 0; top < 20000 * rowHeight; top += 50 * rowHeight) {
  list.scrollTop = top;
  await frame();
  await waitFor(() => !list.querySelector(".mail-row .muted"));
  maxRows = Math.max(maxRows, list.querySelectorAll(".mail-row").length);
}
await frame();
await frame();
const at = {};
for (const m of performance.getEntriesByType("mark")) {
  const p = /^mail-page:(\d+):(answer|laid-out|shown)$/.exec(m.name);
  if (p) (at[p[1]] ||= {})[p[2]] = m.startTime;
}
const done = Object.values(at).filter((v) => v.answer !== undefined && v.shown !== undefined);
return { lags: done.map((v) => v.shown - v.answer), layout: done.map((v) => v["laid-out"] - v.answer),
         maxRows, total: Number(list.dataset.count) };
)JS";

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code,
                                 [](const std::string&, const std::string& script) { return run_with_mail(script); }))
        return code;
    auto run = window_bench::spawn(argv[0], "real", kScript, std::chrono::seconds(300));
    auto v = run.result ? nlohmann::json::parse(*run.result, nullptr, false) : nlohmann::json();
    if (!v.is_object() || !v.contains("lags")) {
        std::printf("the scroll did not finish: %s\n", run.result ? run.result->c_str() : "no result");
        return 1;
    }
    std::vector<double> lags = v["lags"].get<std::vector<double>>();
    std::vector<double> layout = v["layout"].get<std::vector<double>>();
    double worst = lags.empty() ? -1 : *std::max_element(lags.begin(), lags.end());
    int rows = v["maxRows"].get<int>(), total = v["total"].get<int>();
    bool ok = !lags.empty() && worst <= 50 && rows <= 100;
    auto over = std::count_if(lags.begin(), lags.end(), [](double ms) { return ms > 50; });
    std::printf(
        "scrolling a %d-message folder, %zu pages: answer to rows on screen median %.1f ms, p95 %.1f ms, "
        "worst %.1f ms (goal: at most 50 ms; %td pages over); at most %d rows in the DOM (%.2f%% of the folder) "
        "%s\n",
        total, lags.size(), percentile(lags, 0.5), percentile(lags, 0.95), worst, over, rows,
        100.0 * rows / std::max(total, 1), ok ? "OK" : "OVER");
    std::printf("  answer to rows laid out in the DOM: median %.1f ms, p95 %.1f ms, worst %.1f ms\n",
                percentile(layout, 0.5), percentile(layout, 0.95),
                layout.empty() ? -1 : *std::max_element(layout.begin(), layout.end()));
    return lags.empty() ? 1 : 0;
}
