/*
 * Polls a child without blocking until it ends or its time is up, and kills it in the second case.
 */
#include "fakes/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace kelo::test {

std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, 0 means that the child is still running.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

}  // namespace kelo::test
