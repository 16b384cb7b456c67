// Where the time of a folder page's first view goes. A loopback Dovecot's
// INBOX holds 1,000 generated messages (mail_corpus.h); the folder is listed
// a page of 50 at a time from the top, as the mail screen asks, through the
// mail command (mail_list_messages, called as the dispatcher calls it, its
// answer made into the text the window hands the page): first into an empty
// cache, then the same pages again. Apart, each step of the first view on
// the same pages: the IMAP page (EXAMINE and FETCH on an open session, and
// on another server the EXAMINE and the bare FETCH alone), the store of the
// page into an empty cache (pages stored in the same order), the answer's
// shaping (the record's JSON and the window's text), and before the first
// page the login and the opening of a new cache. The floor: Python's
// imaplib logging in, then doing EXAMINE and the same FETCH of each page,
// twice. Dovecot parses a message the first time its envelope and structure
// are asked for and answers from its own cache after that, so each side
// has a Dovecot of its own with the same mail: the first views are compared
// with imaplib's first pass, the second views with its second. The first
// page of each series, which also logs in (and opens the cache), is given
// apart. Three rounds, each on fresh servers.
// Through the window, on a Dovecot of its own: the real application (a
// child process of this program, app::run_app, its data folder holding the
// account and the password in the session's Secret Service) opens the mail
// screen, clicks INBOX and scrolls its list a page at a time, so that the
// page asks each page as a user's scroll does and draws its rows. A page's
// first view through the window runs from the page's ask to its rows on
// screen; beside it the page's listing, from its ask to its answer in the
// page (the command as the page calls it, as a script calling the window's
// command would time it), the user's wait, from the scroll (or the click)
// to the rows, and the steps: the scroll to the ask, the native command (the
// call's arrival to its reply), the channel (the ask to the answer, less
// the command), the rows' render and layout, and the frame that shows them.
// The folder's first page (the click) comes after the unified inbox has
// listed the same messages, and is given apart; before it, the first view
// after start: the mail screen's opening to the unified inbox's rows on
// screen, beside its command (its login and first page) and imaplib's
// login and first page.
// Goal: the first view of a page at most 1.5x imaplib's fetch of it, in
// the command and through the window (its listing, and its rows on
// screen).
// Run under a display and a Secret Service:
//   xvfb-run -a tests/platform/with_keyring.sh --run bench_mail_first_page
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/mail_messages.h"
#include "dovecot_account.h"
#include "fakes/dovecot_server.h"
#include "fakes/temp_dir.h"
#include "json/ascii_text.h"
#include "json/json.h"
#include "json/lookup.h"
#include "mail/cache/cache.h"
#include "mail/cache/cache_summaries.h"
#include "mail/connections/imap_connect.h"
#include "mail/messages/summaries.h"
#include "mail_app_run.h"
#include "mail_corpus.h"
#include "model/mail_message.h"
#include "platform/credential_store.h"
#include "platform/data_dir.h"
#include "process_memory.h"
#include "window_child.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelo::test::DovecotServer;

constexpr int kMessages = 1000;
constexpr std::uint32_t kPage = 50;
constexpr int kPages = kMessages / static_cast<int>(kPage);

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

kelo::model::MailAccount account(const DovecotServer& server) {
    return dovecot_account(server, "6f1c2d3e-0000-4000-8000-000000000001");
}

// The text the window hands the page for a command's value.
std::string window_text(const nlohmann::ordered_json& value) {
    return kelo::json::ascii_json_text(kelo::json::dump_compact(value));
}

// Each page through the command, timed; false when a call failed.
bool command_pages(MailAppRun& run, const std::string& id, std::vector<double>& ms) {
    for (int p = 0; p < kPages; ++p) {
        const auto t0 = Clock::now();
        auto answer = kelo::commands::mail_list_messages(*run.app, run.state, run.signin, id, "INBOX",
                                                         static_cast<std::uint32_t>(p) * kPage, kPage);
        if (!answer) {
            std::fprintf(stderr, "mail_list_messages: %s\n", answer.error().c_str());
            return false;
        }
        const std::string text = kelo::commands::encode_answer(std::move(*answer)).text;
        ms.push_back(ms_since(t0));
    }
    return true;
}

struct Steps {
    std::vector<double> fetch, examine, raw_fetch, store, shape;
    double connect_ms = 0, open_ms = 0;
};

// EXAMINE and the bare FETCH of each page on a session of its own (the
// items taken as they come, not read into summaries).
bool raw_steps(const kelo::model::MailAccount& a, Steps& out) {
    auto session = kelo::mail::connect_imap(a, kelo::mail::PasswordLogin{DovecotServer::kPassword});
    if (!session) return false;
    for (int p = 0; p < kPages; ++p) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        auto t0 = Clock::now();
        auto box = (*session)->examine("INBOX", deadline);
        out.examine.push_back(ms_since(t0));
        if (!box) return false;
        const std::uint32_t end = box->exists - static_cast<std::uint32_t>(p) * kPage;
        const std::uint32_t start = end > kPage ? end - kPage + 1 : 1;
        t0 = Clock::now();
        std::size_t rows = 0;
        auto done = (*session)->fetch_each(
            std::to_string(start) + ":" + std::to_string(end), kelo::mail::kSummaryItems, false,
            [&](kelo::net::imap::FetchItem&&) { ++rows; }, deadline);
        out.raw_fetch.push_back(ms_since(t0));
        if (!done || rows < end - start + 1) return false;
    }
    return true;
}

bool steps(const kelo::model::MailAccount& a, const std::filesystem::path& cache_file, Steps& out) {
    auto t0 = Clock::now();
    auto session = kelo::mail::connect_imap(a, kelo::mail::PasswordLogin{DovecotServer::kPassword});
    out.connect_ms = ms_since(t0);
    t0 = Clock::now();
    auto cache = kelo::mail::open_mail_cache(cache_file);
    out.open_ms = ms_since(t0);
    if (!session || !cache) return false;
    for (int p = 0; p < kPages; ++p) {
        t0 = Clock::now();
        auto page = kelo::mail::fetch_summary_page(**session, a.id, "INBOX", static_cast<std::uint32_t>(p) * kPage,
                                                   kPage, Clock::now() + std::chrono::seconds(60));
        out.fetch.push_back(ms_since(t0));
        if (!page) return false;
        t0 = Clock::now();
        if (!kelo::mail::cache_replace_folder_page(**cache, a.id, "INBOX", page->messages,
                                                   kelo::mail::listed_span(*page)))
            return false;
        out.store.push_back(ms_since(t0));
        t0 = Clock::now();
        const std::string text = window_text(kelo::json::to_ordered(*page));
        out.shape.push_back(ms_since(t0));
    }
    return true;
}

// imaplib on its own connection: connecting and logging in, then
// `passes` passes over the folder, EXAMINE and FETCH of each page (ms).
struct Floor {
    double login_ms = -1;
    std::vector<std::vector<double>> passes;
};

Floor imaplib_pages(int port, int passes) {
    const std::string page = std::to_string(kPage);
    const std::string script =
        "import imaplib, json, time\n"
        "t0 = time.perf_counter()\n"
        "c = imaplib.IMAP4('127.0.0.1', " +
        std::to_string(port) + ")\nc.login('" + DovecotServer::kUser + "', '" + DovecotServer::kPassword +
        "')\n"
        "login = (time.perf_counter() - t0) * 1000\n"
        "out = []\n"
        "for _ in range(" +
        std::to_string(passes) +
        "):\n"
        "  out.append([])\n"
        "  for p in range(" +
        std::to_string(kPages) +
        "):\n"
        "    t0 = time.perf_counter()\n"
        "    typ, data = c.select('INBOX', readonly=True)\n"
        "    end = int(data[0]) - p * " +
        page + "\n    start = max(1, end - " + page +
        " + 1)\n"
        "    typ, rows = c.fetch(f'{start}:{end}', '" +
        std::string(kelo::mail::kSummaryItems) +
        "')\n"
        "    assert typ == 'OK' and len(rows) >= end - start + 1\n"
        "    out[-1].append((time.perf_counter() - t0) * 1000)\n"
        "c.logout()\n"
        "print(json.dumps({'login': login, 'passes': out}))\n";
    kelo::test::TempDir dir;
    const auto file = dir.path() / "floor.py";
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return {};
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::FILE* p = ::popen(("python3 " + file.string()).c_str(), "r");
    if (!p) return {};
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ::pclose(p);
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (!v.is_object() || !v["passes"].is_array() || v["passes"].size() != static_cast<std::size_t>(passes)) return {};
    return {v["login"].get<double>(), v["passes"].get<std::vector<std::vector<double>>>()};
}

void print_series(const char* what, const std::vector<double>& ms, const std::vector<double>& floor) {
    const std::vector<double> later(ms.begin() + 1, ms.end());
    std::printf("  %-44s first page %7.2f ms, later pages median %6.2f ms, worst %6.2f ms", what, ms.front(),
                median(later), *std::max_element(later.begin(), later.end()));
    if (!floor.empty())
        std::printf(": %.2fx imaplib", median(later) / median(std::vector<double>(floor.begin() + 1, floor.end())));
    std::printf("\n");
}

std::unique_ptr<DovecotServer> server_with_mail() {
    auto server = std::make_unique<DovecotServer>();
    const MailCorpus corpus(20261218, CorpusOptions{0.15, false});
    for (int i = 0; i < kMessages; ++i) server->drop_message(corpus.message(static_cast<std::size_t>(i)).raw);
    return server;
}

// ------------------------------------------------------------ the window

constexpr const char* kAccountId = "6f1c2d3e-0000-4000-8000-000000000001";

// The listing calls' times in the window's run, from each call's arrival
// to its reply (ms by offset); the reply may come from any thread.
struct NativeTimes {
    std::mutex mu;
    nlohmann::json ms = nlohmann::json::object();
};

// A call the observer answers itself: it runs as a "ping" and its answer
// is replaced with `text`.
void answer_with(kelo::fw::Call& call, std::string text) {
    call.name = "ping";
    auto inner = std::move(call.reply);
    call.reply = [inner, text = std::move(text)](kelo::Result<std::string>) { inner(text); };
}

// The child: the real application, its password put where it reads it.
int window_child(const std::string& script) {
    auto store = kelo::platform::make_secret_service_store();
    if (!store->available() || !kelo::mail::store_account_secret(*store, kAccountId, DovecotServer::kPassword)) {
        window_bench::say("result {\"error\":\"no Secret Service: run under tests/platform/with_keyring.sh --run\"}");
        return 101;
    }
    static NativeTimes times;
    return window_bench::run_real(script, [](kelo::fw::Call& call) {
        if (call.name == "bench_native_pages") {
            std::lock_guard lk(times.mu);
            return answer_with(call, times.ms.dump());
        }
        if (call.name != "mail_list_messages" && call.name != "mail_list_unified") return;
        const std::string offset =
            call.name == "mail_list_unified" ? "unified" : std::to_string(call.args.value("offset", 0u));
        auto inner = std::move(call.reply);
        call.reply = [inner, offset, t0 = Clock::now()](kelo::Result<std::string> r) {
            {
                std::lock_guard lk(times.mu);
                if (!times.ms.contains(offset)) times.ms[offset] = ms_since(t0);
            }
            inner(std::move(r));
        };
    });
}

// The page's side: the mail screen, INBOX clicked once the unified inbox
// shows its rows, then the list scrolled to each page in turn, each waited
// for until its rows are on screen (the list's marks, see rows.ts).
std::string window_script() {
    return "const PAGE = " + std::to_string(kPage) + ", PAGES = " + std::to_string(kPages) +
           ", TOTAL = " + std::to_string(kMessages) + ";" + R"JS(
const frame = () => new Promise((r) => requestAnimationFrame(r));
const waitFor = async (what, f, limit = 60000) => {
  const t0 = performance.now();
  for (;;) {
    const v = f();
    if (v) return v;
    if (performance.now() - t0 > limit) {
      const list = document.querySelector(".mail-list"), marks = performance.getEntriesByType("mark");
      throw new Error(`no ${what} within ${limit} ms; the list holds ${list ? list.dataset.count : "no"} rows, ` +
                      `the marks: ${marks.map((m) => m.name).join(" ")}`);
    }
    await frame();
  }
};
const mark = (offset, what) => performance.getEntriesByName(`mail-page:${offset}:${what}`, "mark")[0]?.startTime;
const opened = performance.now();
[...document.querySelectorAll("nav.bar-nav button")].find((b) => b.textContent === "E-mail").click();
await waitFor("the unified inbox's rows", () => document.querySelector(".mail-list .mail-row-subject"));
const unifiedShown = performance.now();
const inbox = await waitFor("INBOX in the folder tree", () => document.querySelector('.mail-folder[data-folder="INBOX"]'));
await frame();
await frame();
const starts = [performance.now()];
inbox.click();
const list = await waitFor("the folder's first page on screen",
  () => mark(0, "shown") !== undefined && document.querySelector(`.mail-list[data-count="${TOTAL}"]`));
const rowHeight = list.querySelector(".mail-row").offsetHeight;
for (let p = 1; p < PAGES; p++) {
  await frame();
  starts.push(performance.now());
  list.scrollTop = p * PAGE * rowHeight;
  await waitFor(`page ${p * PAGE} on screen`, () => mark(p * PAGE, "shown") !== undefined);
}
const native = await window.kelo.invoke("bench_native_pages");
const pages = starts.map((start, p) => {
  const at = (what) => mark(p * PAGE, what) ?? null;
  return { start, asked: at("asked"), answer: at("answer"), laid: at("laid-out"), shown: at("shown"),
           native: native[String(p * PAGE)] ?? null };
});
return { opening: { shown: unifiedShown - opened, native: native.unified ?? null }, pages };
)JS";
}

// A page's first view through the window and its steps (ms).
struct WindowPage {
    double view = -1;     // the page's ask to its rows on screen
    double listing = -1;  // the page's ask to its answer in the page
    double wait = -1;     // the click or scroll to the rows on screen
    double to_ask = -1;   // the click or scroll to the ask
    double native = -1;   // the command, the call's arrival to its reply
    double channel = -1;  // the ask to the answer, less the command
    double render = -1;   // the answer to the rows laid out
    double frame = -1;    // the rows laid out to the frame that shows them
};

// The window's run: each page's first view, and before them the first view
// after start, from the mail screen's opening to the unified inbox's rows
// on screen, with its command (its login and its first page).
struct WindowRun {
    std::vector<WindowPage> pages;
    double opening = -1, opening_native = -1;
};

// The window's run on `server`'s mail; no pages when it failed (said why).
WindowRun window_pages(const char* self, const DovecotServer& server) {
    const auto a = dovecot_account(server, kAccountId);
    auto run = window_bench::spawn(
        self, "window", window_script(), std::chrono::seconds(300), [&a](const std::filesystem::path& data) {
            const auto dir = data / kelo::platform::kAppDirName;
            std::filesystem::create_directories(dir);
            kelo::platform::SettingsStores stores(dir);  // writes mail.json when it goes
            (void)kelo::mail::update_mail_accounts(stores, [&a](auto& list) { kelo::mail::upsert_account(list, a); });
        });
    auto v = nlohmann::json::parse(run.result.value_or("null"), nullptr, false);
    WindowRun out;
    if (!v.is_object() || !v["pages"].is_array() || v["pages"].size() != static_cast<std::size_t>(kPages) ||
        !v["opening"]["shown"].is_number() || !v["opening"]["native"].is_number()) {
        std::printf("the window gave no figures: %s\n", run.result.value_or("no answer").c_str());
        return out;
    }
    out.opening = v["opening"]["shown"];
    out.opening_native = v["opening"]["native"];
    for (const auto& p : v["pages"]) {
        if (!p["asked"].is_number() || !p["answer"].is_number() || !p["laid"].is_number() || !p["shown"].is_number() ||
            !p["native"].is_number()) {
            std::printf("the window missed a step: %s\n", p.dump().c_str());
            return {};
        }
        const double asked = p["asked"], answer = p["answer"], laid = p["laid"], shown = p["shown"],
                     native = p["native"];
        const double start = p["start"];
        out.pages.push_back({shown - asked, answer - asked, shown - start, asked - start, native,
                             answer - asked - native, laid - answer, shown - laid});
    }
    return out;
}

// One step of every page's first view through the window.
std::vector<double> step_of(const std::vector<WindowPage>& pages, double WindowPage::*step) {
    std::vector<double> out;
    for (const auto& p : pages) out.push_back(p.*step);
    return out;
}

void print_window(const WindowRun& run, const Floor& floor) {
    const std::vector<WindowPage>& pages = run.pages;
    std::printf(
        "  first view after start, the mail screen's opening to the unified inbox's rows on screen: %.2f ms, of it "
        "the command %.2f ms (imaplib's login and first page: %.2f ms)\n",
        run.opening, run.opening_native, floor.login_ms + floor.passes[0].front());
    print_series("first view through the window (ask to rows)", step_of(pages, &WindowPage::view), floor.passes[0]);
    print_series("its listing (the ask to the answer)", step_of(pages, &WindowPage::listing), floor.passes[0]);
    print_series("the click or scroll to the rows on screen", step_of(pages, &WindowPage::wait), {});
    std::printf("  steps (the first page: the click on INBOX, after the unified inbox):\n");
    print_series("  click or scroll to the page's ask", step_of(pages, &WindowPage::to_ask), {});
    print_series("  the command (arrival to reply)", step_of(pages, &WindowPage::native), {});
    print_series("  the channel (both ways, the answer read)", step_of(pages, &WindowPage::channel), {});
    print_series("  the rows' render and layout", step_of(pages, &WindowPage::render), {});
    print_series("  to the frame that shows them", step_of(pages, &WindowPage::frame), {});
}

// The median of the later pages over imaplib's first pass of them.
double later_ratio(const std::vector<double>& ms, const std::vector<double>& floor) {
    return median(std::vector<double>(ms.begin() + 1, ms.end())) /
           median(std::vector<double>(floor.begin() + 1, floor.end()));
}

// A round's ratios to imaplib (later pages): the command's first view, and
// through the window the rows on screen and the listing; negative when a
// step failed.
struct Ratios {
    double command = -1, window = -1, listing = -1;
};

// One round on fresh servers, its figures printed.
Ratios one_round(const char* self, int round) {
    auto floor_server = server_with_mail(), our_server = server_with_mail(), steps_server = server_with_mail(),
         raw_server = server_with_mail(), window_server = server_with_mail();
    std::printf("round %d: %d messages in each loopback Dovecot's INBOX, pages of %u (load %s)\n", round, kMessages,
                kPage, load_average().c_str());
    const Floor floor = imaplib_pages(floor_server->imap_port(), 2);
    if (floor.passes.size() != 2 || floor.passes[0].size() != static_cast<std::size_t>(kPages)) {
        std::printf("imaplib gave no figures\n");
        return {};
    }
    std::vector<double> first, again;
    {
        const auto a = account(*our_server);
        MailAppRun run(std::span(&a, 1), DovecotServer::kPassword);
        if (!run.ok || !command_pages(run, a.id, first) || !command_pages(run, a.id, again)) return {};
    }
    Steps s;
    kelo::test::TempDir dir;
    if (!steps(account(*steps_server), dir.path() / "steps" / "mail-cache.sqlite", s) ||
        !raw_steps(account(*raw_server), s)) {
        std::printf("the steps failed\n");
        return {};
    }
    const WindowRun window = window_pages(self, *window_server);
    if (window.pages.empty()) return {};
    print_series("imaplib, first pass: EXAMINE and FETCH", floor.passes[0], {});
    print_series("imaplib, second pass", floor.passes[1], {});
    print_series("first view (command and answer text)", first, floor.passes[0]);
    print_series("the same pages again", again, floor.passes[1]);
    std::printf("  steps of the first view:\n");
    print_series("  IMAP page (EXAMINE, FETCH, summaries)", s.fetch, floor.passes[0]);
    print_series("    of it, on another Dovecot: EXAMINE", s.examine, {});
    print_series("    and the FETCH taken as it comes", s.raw_fetch, {});
    print_series("  store into the cache", s.store, {});
    print_series("  answer's shaping", s.shape, {});
    std::printf(
        "  before the first page: connecting and logging in %.2f ms (imaplib %.2f ms), opening a new cache "
        "%.2f ms\n",
        s.connect_ms, floor.login_ms, s.open_ms);
    print_window(window, floor);
    return {later_ratio(first, floor.passes[0]), later_ratio(step_of(window.pages, &WindowPage::view), floor.passes[0]),
            later_ratio(step_of(window.pages, &WindowPage::listing), floor.passes[0])};
}

void print_goal(const char* what, std::vector<double> ratios) {
    const double ratio = median(ratios);
    std::printf("%s, median of %zu rounds: %.2fx imaplib (goal: at most 1.5x) %s (load %s)\n", what, ratios.size(),
                ratio, ratio <= 1.5 ? "OK" : "OVER", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code,
                                 [](const std::string&, const std::string& script) { return window_child(script); }))
        return code;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<double> command, window, listing;
    for (int round = 1; round <= 3; ++round) {
        const Ratios r = one_round(argv[0], round);
        if (r.command < 0 || r.window < 0) return 1;
        command.push_back(r.command);
        window.push_back(r.window);
        listing.push_back(r.listing);
    }
    print_goal("first view in the command", command);
    print_goal("a page's listing through the window (its ask to its answer)", listing);
    print_goal("first view through the window (its ask to its rows on screen)", window);
    return 0;
}
