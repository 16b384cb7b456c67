#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/startup.h"
#include "fakes/child_process.h"

using namespace kelo;

namespace {

// Runs the real window in a child process; `on_ping(n, window)` sees the
// n-th ping of the start page after it was answered. The child's exit code,
// or -1 when it did not end within `limit`.
int run_window(std::function<void(int, fw::Window*)> on_ping, std::chrono::seconds limit) {
    std::string data = std::filesystem::temp_directory_path() / ("kelo-window-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        int pings = 0;
        std::_Exit(app::run_app(false, [&](fw::Call& call) {
            if (call.name != "ping") return;
            auto inner = std::move(call.reply);
            call.reply = [inner, &pings, &on_ping, win = call.window](Result<std::string> r) {
                inner(std::move(r));
                on_ping(++pings, win);
            };
        }));
    }
    auto status = kelo::test::wait_for_child(pid, limit);
    std::filesystem::remove_all(data);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A message nested 30,000 deep ends the page's process; the window loads
// the start page again (whose ping proves it is back) and our process lives.
TEST(Window, ReloadsTheStartPageWhenThePageProcessEnds) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run)";
    int code = run_window(
        [](int n, fw::Window* win) {
            if (n >= 2) std::_Exit(0);
            win->run_script(
                "let o = {}, c = o; for (let i = 0; i < 30000; i++) { c.a = {}; c = c.a; }"
                "setTimeout(() => window.webkit.messageHandlers.kelo.postMessage({cmd: 'ping', args: o}), 10);"
                "return 1;",
                [](Result<std::string>) {});
        },
        std::chrono::seconds(90));
    EXPECT_EQ(code, 0);
}

}  // namespace
