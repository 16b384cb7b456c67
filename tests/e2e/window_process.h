#pragma once
// The window tests' side of a real window (WebKitGTK under the virtual
// display) run in a child process: the child runs the window and a thread
// of the test that drives it, and ends the process with its verdict; the
// test waits for that end within a limit and reads what the child logged.
#include <glib.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/result.h"
#include "fakes/child_process.h"
#include "framework/window.h"

namespace kelo::test {

struct WindowOutcome {
    bool finished = false;  // false: killed at the limit
    int status = 0;         // as waitpid gives it, when finished
    std::string log;        // the child's standard error
};

// Runs `window` (which never returns) in a child process whose standard
// error goes to a file, and waits at most `limit` for the child to end.
inline WindowOutcome run_window_process(const std::string& name, std::chrono::seconds limit,
                                        const std::function<void()>& window) {
    auto log = std::filesystem::temp_directory_path() / ("kelo-" + name + "-" + std::to_string(::getpid()) + ".log");
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(log.c_str(), "w", stderr)) std::_Exit(4);
        std::setvbuf(stderr, nullptr, _IOLBF, 0);
        window();
        std::_Exit(5);
    }
    WindowOutcome out;
    auto status = wait_for_child(pid, limit);
    out.finished = status.has_value();
    out.status = status.value_or(0);
    std::ifstream in(log);
    out.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    return out;
}

// Runs a script in the page from the test's thread: on the main loop, as the
// host requires; its result, or nothing when none came within 30 s.
inline std::optional<Result<std::string>> page_script(fw::Window* win, std::string body) {
    struct Job {
        fw::Window* win;
        std::string body;
        std::promise<Result<std::string>> done;
    };
    auto job = std::make_shared<Job>(Job{win, std::move(body), {}});
    auto result = job->done.get_future();
    auto* held = new std::shared_ptr<Job>(job);
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::shared_ptr<Job>> j(static_cast<std::shared_ptr<Job>*>(data));
            auto job = *j;
            job->win->run_script(job->body, [job](Result<std::string> r) { job->done.set_value(std::move(r)); });
            return G_SOURCE_REMOVE;
        },
        held);
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

}  // namespace kelo::test
