// The memory of opening one message: the whole message command (the fetch
// from a loopback Dovecot, the view, the cache write and the JSON answer)
// for a message of 50 MB with attachments and one of a million short lines.
// KELO_BENCH_LARGE_MB sets the size of the first message. Measured twice:
//   - in this process: the command called directly and its answer written
//     as the channel writes it, the peak (VmHWM, reset just before) less
//     what the process held before, and what it still holds once the answer
//     is dropped and the allocator's free memory handed back;
//   - through the window: the real application (a child process with its
//     own data folder, the account's password in the session's keyring),
//     its page opening the message with window.kelo.invoke as the mail
//     screen does, after a small message has opened the account's session
//     and the cache. The application's peak less its size just before the
//     call, and the same for the web view's processes (reported, no goal).
// Goal for both: at most 3x the message. A long body is indexed in parts
// (mail/cache/search_parts.h): as one row, SQLite's full-text module would
// gather the whole text's terms and positions in memory, about 3x the text
// for this one. Run under a display and a keyring: bench/message_open.sh.
#include <malloc.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "commands/command.h"
#include "commands/mail_messages.h"
#include "dovecot_account.h"
#include "fakes/dovecot_server.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "mail/connections/imap_connect.h"
#include "mail_app_run.h"
#include "mail_corpus.h"
#include "platform/credential_store.h"
#include "platform/data_dir.h"
#include "platform/memory_release.h"
#include "platform/settings_store.h"
#include "process_memory.h"
#include "window_child.h"

namespace {

namespace fs = std::filesystem;
using kelo::test::DovecotServer;

constexpr const char* kAccountId = "6f1c2d3e-0000-4000-8000-000000000001";

// The messages in the INBOX by UID: the two measured, then a small one that
// the window opens first.
constexpr std::uint32_t kLargeUid = 1, kManyLinesUid = 2, kSmallUid = 3;

struct Measured {
    const char* what;
    std::uint32_t uid;
    std::size_t size;
};

double mb(double bytes) { return bytes / (1 << 20); }

// ------------------------------------------------------- in this process

// Opens message `uid` as the front end does (the command, then its JSON
// text) and prints its figures; false when the command failed.
bool open_and_measure(MailAppRun& run, std::uint32_t uidvalidity, const Measured& m) {
    ::malloc_trim(0);
    reset_peak();
    const long before = status_kib("VmRSS:");
    std::size_t answer_bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    {
        // The text the window hands the page: the dispatcher's ASCII text
        // (the command's value dropped once it is written).
        std::string text;
        {
            auto answer = kelo::commands::mail_get_message(*run.app, run.state, run.signin,
                                                           {kAccountId, "INBOX", uidvalidity, m.uid}, false);
            if (!answer) {
                std::fprintf(stderr, "%s: %s\n", m.what, answer.error().c_str());
                return false;
            }
            text = kelo::commands::encode_answer(std::move(*answer)).text;
        }
        answer_bytes = text.size();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // As the window does once it has handed over a large answer.
    kelo::platform::release_free_memory_after(answer_bytes);
    const long peak = status_kib("VmHWM:") - before;
    const long kept = status_kib("VmRSS:") - before;
    const double ratio = peak * 1024.0 / static_cast<double>(m.size);
    std::printf(
        "  in this process, %s: %.1f MB (answer %.1f MB) in %.0f ms: peak %.1f MB, %.2fx the message (goal: at "
        "most 3x) %s; kept after the answer: %.1f MB\n",
        m.what, mb(m.size), mb(answer_bytes), ms, peak / 1024.0, ratio, ratio <= 3.0 ? "OK" : "OVER", kept / 1024.0);
    return true;
}

// ------------------------------------------------- through the window

// The page's figures' marks: each process's size when the call begins, its
// peak reset then.
std::map<pid_t, long> g_before;

void mark() { g_before = mark_family(); }

// Ends the child with the figures: for the application (this process) and
// the web view's processes, the size before and the peak's rise.
void measure(const nlohmann::json& page) {
    nlohmann::json procs = nlohmann::json::array();
    for (auto [pid, before] : g_before)
        procs.push_back({{"name", process_name(pid)},
                         {"app", pid == ::getpid()},
                         {"before_kib", before},
                         {"rise_kib", status_kib(pid, "VmHWM:") - before}});
    window_bench::say("result " + nlohmann::json{{"processes", procs}, {"page", page}}.dump());
    std::_Exit(0);
}

// The real application, with the account's password in the keyring; the
// page's marks are seen before the command table (which does not know them).
int open_child(const std::string&, const std::string& script) {
    auto store = kelo::platform::make_secret_service_store();
    if (auto r = kelo::mail::store_account_secret(*store, kAccountId, DovecotServer::kPassword); !r) {
        std::fprintf(stderr, "could not store the password in the keyring: %s\n", r.error().c_str());
        return 101;
    }
    store.reset();
    return window_bench::run_real(script, [](kelo::fw::Call& c) {
        if (c.name == "bench_mark") mark();
        if (c.name == "bench_measure") measure(c.args.value("page", nlohmann::json()));
    });
}

// The page: the small message first (the account's session and the cache
// are opened), a pause, then the measured one.
std::string page_script(std::uint32_t uidvalidity, std::uint32_t uid) {
    auto args = [&](std::uint32_t u) {
        return nlohmann::json{{"accountId", kAccountId},
                              {"folder", "INBOX"},
                              {"uidvalidity", uidvalidity},
                              {"uid", u},
                              {"allowRemoteImages", false}}
            .dump();
    };
    return "const fail = e => ({error: String(e)});"
           "const small = await window.kelo.invoke('mail_get_message', " +
           args(kSmallUid) +
           ").catch(fail);"
           "if (small.error) { await window.kelo.invoke('bench_measure', {page: small}).catch(() => {}); }"
           "await new Promise(r => setTimeout(r, 1000));"
           "await window.kelo.invoke('bench_mark').catch(() => {});"
           "const t0 = performance.now();"
           "const m = await window.kelo.invoke('mail_get_message', " +
           args(uid) +
           ").catch(fail);"
           "const ms = performance.now() - t0;"
           "const page = m.error ? m : {ms, text: m.text.length, html: m.html ? m.html.length : 0,"
           "                            attachments: m.attachments.length};"
           "await window.kelo.invoke('bench_measure', {page}).catch(() => {});"
           "return page;";
}

kelo::model::MailAccount g_account;

void prepare(const fs::path& data) {
    const fs::path dir = data / kelo::platform::kAppDirName;
    fs::create_directories(dir);
    kelo::platform::SettingsStores stores(dir);  // writes mail.json when it goes
    (void)kelo::mail::update_mail_accounts(stores, [](auto& list) { kelo::mail::upsert_account(list, g_account); });
}

bool open_in_window(const char* self, std::uint32_t uidvalidity, const Measured& m) {
    const std::string load = load_average();
    auto run = window_bench::spawn(self, "open", page_script(uidvalidity, m.uid), std::chrono::seconds(600), &prepare);
    auto v = nlohmann::json::parse(run.result.value_or("null"), nullptr, false);
    if (!v.is_object() || !v.contains("processes") || !v["page"].is_object() || v["page"].contains("error")) {
        std::printf("  through the window, %s: no figures: %s\n", m.what, run.result.value_or("no answer").c_str());
        return false;
    }
    double app_before = 0, app_rise = 0, web_rise = 0;
    for (const auto& p : v["processes"]) {
        const double rise = std::max(0.0, p["rise_kib"].get<double>()) * 1024;
        if (p["app"].get<bool>()) {
            app_before = p["before_kib"].get<double>() * 1024;
            app_rise = rise;
        } else {
            web_rise += rise;
        }
    }
    const auto& page = v["page"];
    const double ratio = app_rise / static_cast<double>(m.size);
    std::printf(
        "  through the window, %s: %.1f MB, opened in %.0f ms (text %.1f M characters, %d attachments): the "
        "application from %.1f MB peaks %.1f MB over it, %.2fx the message (goal: at most 3x) %s; the web view's "
        "processes %.1f MB over theirs (%.2fx); load %s\n",
        m.what, mb(m.size), page["ms"].get<double>(), page["text"].get<double>() / 1e6, page["attachments"].get<int>(),
        mb(app_before), mb(app_rise), ratio, ratio <= 3.0 ? "OK" : "OVER", mb(web_rise),
        web_rise / static_cast<double>(m.size), load.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (window_bench::child_main(argc, argv, code, &open_child)) return code;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* env_mb = std::getenv("KELO_BENCH_LARGE_MB");
    const std::size_t large_size = static_cast<std::size_t>(env_mb ? std::atoi(env_mb) : 50) << 20;
    Measured measured[] = {{"message with attachments", kLargeUid, 0},
                           {"message of a million lines", kManyLinesUid, 0}};
    auto server = std::make_unique<DovecotServer>();
    g_account = dovecot_account(*server, kAccountId);
    std::uint32_t uidvalidity = 0;
    if (auto s = kelo::mail::connect_imap(g_account, kelo::mail::PasswordLogin{DovecotServer::kPassword}); !s) {
        std::fprintf(stderr, "could not log in: %s\n", s.error().message.c_str());
        return 1;
    } else {
        // Each message is seen by a SELECT before the next is dropped, so that
        // they get their UIDs in turn whatever the file names.
        const MailCorpus corpus(20261217, CorpusOptions{0.15, false});
        for (std::uint32_t uid = 1; uid <= 3; ++uid) {
            std::string m = uid == kLargeUid       ? corpus_large_message(large_size)
                            : uid == kManyLinesUid ? corpus_many_lines_message(1'000'000)
                                                   : corpus.message(0).raw;
            if (uid <= 2) measured[uid - 1].size = m.size();
            server->drop_message(m);
            auto box = (*s)->select("INBOX", std::chrono::steady_clock::now() + std::chrono::seconds(60));
            if (!box || !box->uidvalidity || box->exists != uid) {
                std::fprintf(stderr, "could not select the INBOX\n");
                return 1;
            }
            uidvalidity = *box->uidvalidity;
        }
    }
    std::printf("Load average: %s\n", load_average().c_str());
    bool ok = true;
    {
        MailAppRun run(std::span(&g_account, 1), DovecotServer::kPassword);
        ok = run.ok;
        for (const auto& m : measured) ok = ok && open_and_measure(run, uidvalidity, m);
    }
    for (const auto& m : measured) ok = ok && open_in_window(argv[0], uidvalidity, m);
    std::printf("Load average: %s\n", load_average().c_str());
    server.reset();
    return ok ? 0 : 1;
}
