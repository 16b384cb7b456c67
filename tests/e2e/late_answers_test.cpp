// Answers that come after their page is gone, in the real window (WebKitGTK
// under the virtual display). The test's own command "late" is held by the
// test and answered from another thread, as a slow command's task answers:
// after the page reloaded, after its web process was killed, and after
// WebKit had no message for more than 10 s (it then drops the JavaScript
// context it reads replies in and makes a new one). Each time the window
// stays up and answers the next command; an answer whose page is gone is
// dropped with a line in the log.
#include <glib.h>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "fakes/test_app.h"
#include "framework/context.h"
#include "framework/painting.h"
#include "framework/window.h"
#include "window_process.h"

using namespace kelo;
using namespace std::chrono_literals;
using test::page_script;

namespace {

using Reply = std::function<void(Result<std::string>)>;

struct SeenCall {
    nlohmann::json args;
    Reply reply;
};

// The calls the page made, by name, for the test's thread to wait on.
class PageCalls {
public:
    void seen(const std::string& name, nlohmann::json args, Reply reply) {
        std::lock_guard lk(mu_);
        calls_[name].push_back({std::move(args), std::move(reply)});
        cv_.notify_all();
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lk(mu_);
        return calls_[name].size();
    }
    // The n-th call of `name` (from 1), once it came within `limit`.
    std::optional<SeenCall> wait(const std::string& name, std::size_t n, std::chrono::seconds limit) {
        std::unique_lock lk(mu_);
        if (!cv_.wait_for(lk, limit, [&] { return calls_[name].size() >= n; })) return std::nullopt;
        return calls_[name][n - 1];
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<SeenCall>> calls_;
};

// Ends the window's process with a message for the test's log.
[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "FALHA: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(3);
}

// The web processes among this process's descendants (WebKit may start
// them through a sandbox helper).
std::vector<pid_t> web_processes() {
    std::map<pid_t, std::pair<pid_t, std::string>> procs;  // pid -> (parent, name)
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t parent;
        if (!(rest >> state >> parent)) continue;
        procs[std::atoi(stat.c_str())] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> found;
    for (const auto& [pid, info] : procs) {
        if (info.second.rfind("WebKitWebProces", 0) != 0) continue;
        for (pid_t up = info.first; up > 1 && procs.count(up); up = procs[up].first) {
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

enum class PageLoss { Reload, KilledProcess, QuietContext };
enum class AnswerWhen { AtOnce, AfterNewPage };
struct Round {
    PageLoss loss;
    AnswerWhen when;
};

const Round kRounds[] = {
    {PageLoss::Reload, AnswerWhen::AfterNewPage},
    {PageLoss::KilledProcess, AnswerWhen::AfterNewPage},
    {PageLoss::QuietContext, AnswerWhen::AtOnce},
    {PageLoss::Reload, AnswerWhen::AtOnce},
    {PageLoss::KilledProcess, AnswerWhen::AtOnce},
    {PageLoss::Reload, AnswerWhen::AfterNewPage},
    {PageLoss::KilledProcess, AnswerWhen::AfterNewPage},
    {PageLoss::QuietContext, AnswerWhen::AtOnce},
    {PageLoss::Reload, AnswerWhen::AtOnce},
    {PageLoss::KilledProcess, AnswerWhen::AtOnce},
};

std::size_t sure_drops() {
    std::size_t n = 0;
    for (const Round& r : kRounds) n += r.loss != PageLoss::QuietContext && r.when == AnswerWhen::AfterNewPage;
    return n;
}

// The test's side, on a thread of its own in the window's process.
void drive(fw::Window* win, PageCalls& calls) {
    if (!calls.wait("ping", 1, 90s)) give_up("a página inicial não chamou ping");
    int n = 0;
    for (const Round& round : kRounds) {
        ++n;
        std::string late = "{\"round\":" + std::to_string(n) + "}";
        auto fired =
            page_script(win, "window.__late = null; window.kelo.invoke('late', {round: " + std::to_string(n) +
                                 "}).then(v => { window.__late = v; }, e => { window.__late = 'erro: ' + e; });"
                                 "return 1;");
        if (!fired || !*fired) give_up("o script da rodada " + std::to_string(n) + " não rodou");
        auto held = calls.wait("late", static_cast<std::size_t>(n), 30s);
        if (!held) give_up("o comando late da rodada " + std::to_string(n) + " não chegou");
        std::size_t pings = calls.count("ping");
        switch (round.loss) {
            case PageLoss::Reload:
                // Its result may never come: the page that ran it is gone.
                std::thread([win] { page_script(win, "location.reload(); return 1;"); }).detach();
                break;
            case PageLoss::KilledProcess: {
                auto pids = web_processes();
                if (pids.empty()) give_up("nenhum processo web encontrado");
                for (pid_t pid : pids) ::kill(pid, SIGKILL);
                break;
            }
            case PageLoss::QuietContext:
                // WebKit drops its shared JavaScript context after 10 s without use.
                std::this_thread::sleep_for(12s);
                break;
        }
        if (round.when == AnswerWhen::AtOnce) held->reply(late);
        if (round.loss != PageLoss::QuietContext && !calls.wait("ping", pings + 1, 60s))
            give_up("a página não voltou na rodada " + std::to_string(n));
        if (round.when == AnswerWhen::AfterNewPage) held->reply(late);
        if (round.loss == PageLoss::QuietContext) {
            auto deadline = std::chrono::steady_clock::now() + 30s;
            for (;;) {
                auto got = page_script(win, "return window.__late;");
                if (got && *got && **got == late) break;
                if (std::chrono::steady_clock::now() > deadline)
                    give_up("a resposta tardia não chegou à página na rodada " + std::to_string(n) + ": " +
                            (got && *got ? **got : std::string("?")));
                std::this_thread::sleep_for(200ms);
            }
        }
        auto echo = page_script(win, "return await window.kelo.invoke('echo', {round: " + std::to_string(n) + "});");
        if (!echo || !*echo || **echo != late)
            give_up("a janela não respondeu ao comando seguinte na rodada " + std::to_string(n) + ": " +
                    (echo && *echo ? **echo
                     : echo        ? echo->error()
                                   : std::string("sem resposta")));
    }
    std::fflush(stderr);
    std::_Exit(0);
}

// The window with the test's commands; never returns.
[[noreturn]] void run_window() {
    fw::choose_painting();
    test::TestApp app;
    auto ctx = fw::create_app_context(assets::AssetStore());
    PageCalls calls;
    auto handler = [&calls](fw::Call& call) {
        if (call.name == "ping") {
            call.reply(std::string("\"ok\""));
        } else if (call.name == "echo") {
            call.reply(call.args.dump());
        } else if (call.name != "late") {
            return false;
        }
        calls.seen(call.name, call.args, call.reply);
        return true;
    };
    auto setup = [&calls](fw::App&, fw::Window* win) -> Result<void> {
        std::thread([win, &calls] { drive(win, calls); }).detach();
        return {};
    };
    int code = fw::run_host(app.app(), ctx, handler, setup, {});
    give_up("a janela fechou com o código " + std::to_string(code));
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(LateAnswers, WindowOutlivesAnswersAfterReloadKilledPageAndIdleContext) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    auto run = test::run_window_process("late-answers", 240s, [] { run_window(); });
    const std::string& text = run.log;
    ASSERT_TRUE(run.finished) << "the window did not finish within 240 s\n" << text;
    ASSERT_TRUE(WIFEXITED(run.status)) << "the window's process ended by signal " << WTERMSIG(run.status) << "\n"
                                       << text;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << text;
    // Each answer given once its page was certainly gone is dropped, and so
    // logged; some of those given at once reach their page before it goes.
    std::size_t dropped = count_of(text, "an answer for a page that is gone dropped");
    EXPECT_GE(dropped, sure_drops()) << text;
    EXPECT_LE(dropped, std::size(kRounds)) << text;
}

}  // namespace
