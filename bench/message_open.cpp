// The memory of opening one message: the whole message command (the fetch
// from a loopback Dovecot, the view, the cache write and the JSON answer)
// for a message of 50 MB with attachments and one of a million short lines.
// For each, the peak of the process (VmHWM, reset just before) less what it
// held before, against the message's size (goal: at most 3x), and what it
// still holds once the answer is dropped and the window has handed the
// allocator's free memory back. KELO_BENCH_LARGE_MB sets the size of the
// first message. The answer is the text the window hands the page (the
// dispatcher's compact text, then made ASCII). A long body is indexed in
// parts (mail/cache/search_parts.h): as one row, SQLite's full-text module
// would gather the whole text's terms and positions in memory, about 3x the
// text for this one.
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands/mail_messages.h"
#include "fakes/dovecot_server.h"
#include "json/ascii_text.h"
#include "json/lookup.h"
#include "mail/connections/imap_connect.h"
#include "mail_app_run.h"
#include "mail_corpus.h"
#include "platform/memory_release.h"
#include "process_memory.h"

namespace {

using kelo::test::DovecotServer;

kelo::model::MailAccount account(const DovecotServer& server) {
    kelo::model::MailAccount a;
    a.id = "6f1c2d3e-0000-4000-8000-000000000001";
    a.label = "Conta";
    a.email = "ana@exemplo.com.br";
    a.username = DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server.imap_port()), kelo::model::MailSecurity::plain};
    a.smtp = {"127.0.0.1", 2525, kelo::model::MailSecurity::plain};
    return a;
}

// Opens message `uid` as the front end does (the command, then its JSON
// text) and prints its figures; false when the command failed.
bool open_and_measure(MailAppRun& run, const std::string& account_id, std::uint32_t uidvalidity, std::uint32_t uid,
                      const char* what, std::size_t size) {
    ::malloc_trim(0);
    reset_peak();
    const long before = status_kib("VmRSS:");
    std::size_t answer_bytes = 0;
    {
        // The text the window hands the page: the dispatcher's compact text
        // (the command's value dropped once it is written), made ASCII by
        // the page channel.
        std::string text;
        {
            auto answer = kelo::commands::mail_get_message(*run.app, run.state, run.signin,
                                                           {account_id, "INBOX", uidvalidity, uid}, false);
            if (!answer) {
                std::fprintf(stderr, "%s: %s\n", what, answer.error().c_str());
                return false;
            }
            text = kelo::json::dump_compact(*answer);
        }
        answer_bytes = kelo::json::ascii_json_text(std::move(text)).size();
    }
    // As the window does once it has handed over a large answer.
    kelo::platform::release_free_memory_after(answer_bytes);
    const long peak = status_kib("VmHWM:") - before;
    const long kept = status_kib("VmRSS:") - before;
    const double ratio = peak * 1024.0 / static_cast<double>(size);
    std::printf(
        "%s: %.1f MB (answer %.1f MB): peak %.1f MB, %.2fx the message (goal: at most 3x) %s; kept after the "
        "answer: %.1f MB\n",
        what, static_cast<double>(size) / (1 << 20), static_cast<double>(answer_bytes) / (1 << 20), peak / 1024.0,
        ratio, ratio <= 3.0 ? "OK" : "OVER", kept / 1024.0);
    return true;
}

}  // namespace

int main() {
    const char* mb = std::getenv("KELO_BENCH_LARGE_MB");
    const std::size_t large_size = static_cast<std::size_t>(mb ? std::atoi(mb) : 50) << 20;
    std::size_t sizes[2];
    auto server = std::make_unique<DovecotServer>();
    const auto a = account(*server);
    std::uint32_t uidvalidity = 0;
    if (auto s = kelo::mail::connect_imap(a, kelo::mail::PasswordLogin{DovecotServer::kPassword}); !s) {
        std::fprintf(stderr, "could not log in: %s\n", s.error().message.c_str());
        return 1;
    } else {
        // Each message is seen by a SELECT before the next is dropped, so that
        // the first gets UID 1 and the second UID 2 whatever the file names.
        for (int i = 0; i < 2; ++i) {
            std::string m = i == 0 ? corpus_large_message(large_size) : corpus_many_lines_message(1'000'000);
            sizes[i] = m.size();
            server->drop_message(m);
            auto box = (*s)->select("INBOX", std::chrono::steady_clock::now() + std::chrono::seconds(60));
            if (!box || !box->uidvalidity || box->exists != static_cast<std::uint32_t>(i + 1)) {
                std::fprintf(stderr, "could not select the INBOX\n");
                return 1;
            }
            uidvalidity = *box->uidvalidity;
        }
    }
    MailAppRun run(std::span(&a, 1), DovecotServer::kPassword);
    if (!run.ok) return 1;
    std::printf("Load average: %s\n", load_average().c_str());
    bool ok = open_and_measure(run, a.id, uidvalidity, 1, "Message with attachments", sizes[0]) &&
              open_and_measure(run, a.id, uidvalidity, 2, "Message of a million lines", sizes[1]);
    std::printf("Load average: %s\n", load_average().c_str());
    server.reset();
    return ok ? 0 : 1;
}
