// Large answers through the real window: the page calls mail_list_messages
// (a page of 200 summaries of a loopback Dovecot's INBOX, through the
// account's IMAP session and the cache, as the mail screen lists) and
// mail_search (the newest 100 of 5,000 cached messages that match "de")
// through window.kelo.invoke, against the same commands called natively
// through the dispatcher in the same process, one right after the other.
// The messages come from mail_corpus.h. Each run is a fresh window (a child
// process, under a display: xvfb-run); the page checks that both paths
// give the same result. Goal: the window at most 1.3 times the native call.
// Beside each run: the same message posted straight to the handler, its
// reply taken without reading the answer (the command and the web view's
// carrying of the reply), and the round trip of a small task's answer
// (mail_list_accounts). The floor: a bare web view, with the same injected
// script on a still page, whose handler answers each command at once with
// the answer text the window sent for it; the window can be no faster than
// the native call plus that.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "corpus_summary.h"
#include "dovecot_account.h"
#include "fakes/dovecot_server.h"
#include "framework/context.h"
#include "framework/painting.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "mail/cache/cache.h"
#include "mail/cache/cache_messages.h"
#include "mail/mail_state.h"
#include "mail/messages/message_detail.h"
#include "mail/signin_state.h"
#include "mail_corpus.h"
#include "platform/credential_store.h"
#include "platform/data_dir.h"
#include "platform/settings_store.h"
#include "process_memory.h"
#include "window_child.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelo::test::DovecotServer;

constexpr int kRuns = 3;
constexpr int kCalls = 30;
constexpr int kInboxMessages = 400;
constexpr std::size_t kCachedMessages = 5000;
constexpr const char* kAccountId = "6f1c2d3e-0000-4000-8000-000000000001";

// ------------------------------------------------------------ the child

struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<kelo::Result<std::string>> text;
};

// One call of `cmd` through the dispatcher, as the window makes it, waited
// for (at most 60 s).
kelo::Result<std::string> call_natively(kelo::fw::App& app, const std::string& cmd, const nlohmann::json& args) {
    auto answer = std::make_shared<Answer>();
    kelo::fw::Call call;
    call.name = cmd;
    call.args = args;
    call.caller.window = call.caller.webview = "main";
    call.caller.local = true;
    call.reply = [answer](kelo::Result<std::string> r) {
        std::lock_guard lk(answer->mu);
        answer->text = std::move(r);
        answer->cv.notify_all();
    };
    if (!kelo::app::dispatch_command(call, app)) return kelo::fail("unknown command " + cmd);
    std::unique_lock lk(answer->mu);
    if (!answer->cv.wait_for(lk, std::chrono::seconds(60), [&] { return answer->text.has_value(); }))
        return kelo::fail("no answer within 60 s");
    return std::move(*answer->text);
}

// "bench_native" {cmd, args, n}: n native calls of the command, timed on a
// thread of their own; answers {ms: per call, value: the last result}.
void bench_native(kelo::fw::App& app, kelo::fw::Call& call) {
    std::thread([&app, cmd = call.args.value("cmd", ""), args = call.args.value("args", nlohmann::json::object()),
                 n = call.args.value("n", 1), reply = call.reply] {
        kelo::Result<std::string> last = kelo::fail("no call");
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) last = call_natively(app, cmd, args);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
        if (!last) return reply(kelo::fail(last.error()));
        reply("{\"ms\":" + std::to_string(ms) + ",\"value\":" + *last + "}");
    }).detach();
}

int answers_child(const std::string&, const std::string& script) {
    kelo::fw::choose_painting();
    auto dir = kelo::platform::ensure_data_dir();
    if (!dir) return 101;
    kelo::fw::AppServices services;
    services.data_dir = *dir;
    services.credentials = kelo::platform::make_memory_credential_store();
    services.stores = std::make_shared<kelo::platform::SettingsStores>(*dir);
    kelo::fw::App app(std::move(services));
    app.manage(std::make_shared<kelo::mail::MailState>());
    app.manage(std::make_shared<kelo::mail::MailSignInState>(
        kelo::signin::MicrosoftEndpoints{"client-1", "https://127.0.0.1:1/a", "https://127.0.0.1:1/t"},
        kelo::signin::GoogleEndpoints{}));
    if (!kelo::mail::store_account_secret(app.credentials(), kAccountId, DovecotServer::kPassword)) return 101;
    auto ctx = kelo::fw::create_app_context(kelo::assets::AssetStore());
    bool first = true;
    auto handler = [&](kelo::fw::Call& call) {
        if (call.name == "bench_native") {
            bench_native(app, call);
            return true;
        }
        if (call.name == "ping" && first) {
            first = false;
            auto inner = std::move(call.reply);
            call.reply = [inner, script, win = call.window](kelo::Result<std::string> r) {
                inner(std::move(r));
                win->run_script(script, [](kelo::Result<std::string> out) {
                    window_bench::say("result " +
                                      (out ? *out : "{\"error\":" + nlohmann::json(out.error()).dump() + "}"));
                    std::_Exit(0);
                });
            };
        }
        return kelo::app::dispatch_command(call, app);
    };
    return kelo::fw::run_host(app, ctx, handler, nullptr, {});
}

// ------------------------------------------------- the bare web view's child

// The floor: a bare web view (window_child.h) whose script-message handler
// answers each command of the runs at once with the answer text the real
// window sent for it (read from answers.json in the data folder), handed
// back as the reply's message text as the real window does, and every other
// message with a small fixed answer. The page's loops are the real ones.
struct BareAnswers {
    window_bench::Bare bare;
    std::map<std::string, std::string> answers;  // command -> answer text
};

gboolean bare_answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* b = static_cast<BareAnswers*>(data);
    char* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    const std::string* answer = nullptr;
    for (const auto& [cmd, a] : b->answers)
        if (message.find("\"cmd\":\"" + cmd + "\"") != std::string::npos) answer = &a;
    webkit_script_message_reply_return_error_message(reply, answer ? answer->c_str() : window_bench::kBareAnswer);
    window_bench::bare_start_on_ping(b->bare, text);
    g_free(text);
    return TRUE;
}

int bare_child(const std::string& script) {
    static BareAnswers b;
    b.bare.script = script;
    std::ifstream in(fs::path(std::getenv("XDG_DATA_HOME")) / "answers.json");
    auto answers = nlohmann::json::parse(in, nullptr, false);
    if (!answers.is_object()) return 101;
    for (auto& [cmd, text] : answers.items()) b.answers[cmd] = text.get<std::string>();
    b.bare.files = window_bench::still_page();
    return window_bench::run_bare_view(b.bare, &bare_answer, &b);
}

int child(const std::string& mode, const std::string& script) {
    return mode == "answers_bare" ? bare_child(script) : answers_child(mode, script);
}

// The page's side: each command through the window, then natively, k calls
// each after warming up; the results compared. In the bare web view the
// same loops run without the native calls.
std::string page_script(bool bare) {
    nlohmann::json calls =
        nlohmann::json::array({{"list",
                                "mail_list_messages",
                                {{"accountId", kAccountId}, {"folder", "INBOX"}, {"offset", 0}, {"limit", 200}}},
                               {"search", "mail_search", {{"query", "de"}}}});
    return "const calls = " + calls.dump() + "; const k = " + std::to_string(kCalls) +
           "; const bare = " + (bare ? "true" : "false") +
           ";"
           "const out = {};"
           "for (const [name, cmd, args] of calls) {"
           "  for (let i = 0; i < 3; i++) await window.kelo.invoke(cmd, args);"
           "  const t0 = performance.now();"
           "  for (let i = 0; i < k; i++) await window.kelo.invoke(cmd, args);"
           "  const window_ms = (performance.now() - t0) / k;"
           "  const W = window.webkit.messageHandlers.kelo, msg = JSON.stringify({cmd, args});"
           "  let t1 = performance.now();"
           "  for (let i = 0; i < k; i++) await W.postMessage(msg).catch(e => e.message.length);"
           "  const reply_ms = (performance.now() - t1) / k;"
           "  t1 = performance.now();"
           "  for (let i = 0; i < k; i++) await window.kelo.invoke('mail_list_accounts', {});"
           "  const small_ms = (performance.now() - t1) / k;"
           "  if (bare) { out[name] = {window_ms, reply_ms, small_ms}; continue; }"
           "  const native = await window.kelo.invoke('bench_native', {cmd, args, n: k});"
           "  const v = await window.kelo.invoke(cmd, args);"
           "  const text = JSON.stringify(v);"
           "  const rows = Array.isArray(v) ? v.length : v.messages.length;"
           "  out[name] = {window_ms, native_ms: native.ms, same: text === JSON.stringify(native.value),"
           "               bytes: new TextEncoder().encode(text).length, rows, reply_ms, small_ms, text};"
           "}"
           "return out;";
}

// ----------------------------------------------------------- the parent

kelo::model::MailAccount account(const DovecotServer& server) { return dovecot_account(server, kAccountId); }

// The cache the search reads, written once: kCachedMessages messages of the
// corpus in two folders beside the INBOX.
bool write_cache(const fs::path& file) {
    auto cache = kelo::mail::open_mail_cache(file);
    if (!cache) return false;
    const MailCorpus corpus(20261217, CorpusOptions{0.15, false});
    std::vector<kelo::model::MailMessage> page;
    for (std::size_t i = 0; i < kCachedMessages; ++i) {
        CorpusMessage m = corpus.message(i);
        auto detail = kelo::mail::build_message_detail(
            m.raw,
            corpus_summary(m.facts, i, kAccountId, i % 3 == 0 ? "Arquivo/2024" : "Projetos/Implantação", 1700000000u),
            std::nullopt);
        if (!detail) return false;
        page.push_back(std::move(*detail));
        if (page.size() == 200 || i + 1 == kCachedMessages) {
            if (!kelo::mail::cache_put_messages(**cache, page)) return false;
            page.clear();
        }
    }
    return true;
}

fs::path g_cache;
kelo::model::MailAccount g_account;

void prepare(const fs::path& data) {
    const fs::path dir = data / kelo::platform::kAppDirName;
    fs::create_directories(dir);
    for (const char* suffix : {"", "-wal"}) {
        fs::path from = g_cache.string() + suffix;
        if (fs::exists(from)) fs::copy_file(from, dir / (std::string(kelo::mail::kCacheFileName) + suffix));
    }
    kelo::platform::SettingsStores stores(dir);  // writes mail.json when it goes
    (void)kelo::mail::update_mail_accounts(stores, [](auto& list) { kelo::mail::upsert_account(list, g_account); });
}

struct Figures {
    double window_ms = -1, native_ms = -1, bytes = 0, rows = 0, bare_ms = -1;
    bool same = false;
};

// The answer text the window sends for a command's value: the value in
// ASCII, inside the answer's envelope.
std::string answer_text(const std::string& value_json) {
    return "{\"ok\":true,\"value\":" + nlohmann::ordered_json::parse(value_json).dump(-1, ' ', true) + "}";
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code, &child)) return code;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto server = std::make_unique<DovecotServer>();
    const MailCorpus inbox(20261216, CorpusOptions{0.15, false});
    for (int i = 0; i < kInboxMessages; ++i) server->drop_message(inbox.message(static_cast<std::size_t>(i)).raw);
    g_account = account(*server);
    std::string tmpl = (fs::temp_directory_path() / "kelo-bench-XXXXXX").string();
    const fs::path base = ::mkdtemp(tmpl.data());
    g_cache = base / kelo::mail::kCacheFileName;
    if (!write_cache(g_cache)) {
        std::printf("could not write the cache\n");
        return 1;
    }
    std::map<std::string, std::vector<Figures>> runs;
    bool ok = true;
    for (int r = 0; r < kRuns && ok; ++r) {
        const std::string load = load_average();
        auto run = window_bench::spawn(argv[0], "answers", page_script(false), std::chrono::seconds(300), &prepare);
        auto v = nlohmann::json::parse(run.result.value_or("null"), nullptr, false);
        if (!v.is_object() || !v.contains("list") || !v.contains("search")) {
            std::printf("run %d: the window gave no figures: %s\n", r + 1, run.result.value_or("no answer").c_str());
            ok = false;
            break;
        }
        const nlohmann::json answers = {{"mail_list_messages", answer_text(v["list"]["text"].get<std::string>())},
                                        {"mail_search", answer_text(v["search"]["text"].get<std::string>())}};
        auto floor_run =
            window_bench::spawn(argv[0], "answers_bare", page_script(true), std::chrono::seconds(300),
                                [&](const fs::path& data) { std::ofstream(data / "answers.json") << answers; });
        auto b = nlohmann::json::parse(floor_run.result.value_or("null"), nullptr, false);
        if (!b.is_object() || !b.contains("list") || !b.contains("search")) {
            std::printf("run %d: the bare web view gave no figures: %s\n", r + 1,
                        floor_run.result.value_or("no answer").c_str());
            ok = false;
            break;
        }
        for (const char* name : {"list", "search"}) {
            const auto& f = v[name];
            Figures fig{f["window_ms"].get<double>(),
                        f["native_ms"].get<double>(),
                        f["bytes"].get<double>(),
                        f["rows"].get<double>(),
                        -1,
                        f["same"].get<bool>()};
            std::printf("  run %d, %-6s: window %6.2f ms, native %6.2f ms: %.2fx (%.0f rows, %.0f KB%s; load %s)\n",
                        r + 1, name, fig.window_ms, fig.native_ms, fig.window_ms / fig.native_ms, fig.rows,
                        fig.bytes / 1024, fig.same ? "" : ", RESULTS DIFFER", load.c_str());
            std::printf(
                "    the same call's message and reply alone (no reading of the answer) %.2f ms; a small "
                "task's round trip %.2f ms\n",
                f["reply_ms"].get<double>(), f["small_ms"].get<double>());
            const auto& fb = b[name];
            fig.bare_ms = fb["window_ms"].get<double>();
            std::printf(
                "    bare web view answering the same text at once: %.2f ms (message and reply alone %.2f ms, small "
                "%.2f ms); floor native + bare %.2f ms: ours %.2fx of it\n",
                fig.bare_ms, fb["reply_ms"].get<double>(), fb["small_ms"].get<double>(), fig.native_ms + fig.bare_ms,
                fig.window_ms / (fig.native_ms + fig.bare_ms));
            ok = ok && fig.same;
            runs[name].push_back(fig);
        }
    }
    for (const char* name : {"list", "search"}) {
        std::vector<double> w, n, ratio, floor, of_floor;
        for (const auto& f : runs[name]) {
            w.push_back(f.window_ms);
            n.push_back(f.native_ms);
            ratio.push_back(f.window_ms / f.native_ms);
            floor.push_back((f.native_ms + f.bare_ms) / f.native_ms);
            of_floor.push_back(f.window_ms / (f.native_ms + f.bare_ms));
        }
        if (w.empty()) continue;
        const double r = window_bench::median(ratio);
        std::printf(
            "%s, median of %zu runs of %d calls: through the window %.2f ms, natively %.2f ms: %.2fx (goal: at "
            "most 1.3x) %s; the floor (native + bare web view) is %.2fx native, the window %.2fx the floor\n",
            std::string(name) == "list" ? "mail_list_messages (200 summaries)" : "mail_search (100 results)", w.size(),
            kCalls, window_bench::median(w), window_bench::median(n), r, r <= 1.3 ? "OK" : "OVER",
            window_bench::median(floor), window_bench::median(of_floor));
    }
    std::printf("Load average: %s\n", load_average().c_str());
    server.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
    return ok ? 0 : 1;
}
