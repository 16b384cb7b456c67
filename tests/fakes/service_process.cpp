#include "fakes/service_process.h"

#include "fakes/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelo::test {

pid_t spawn_service(const std::vector<std::string>& argv, const std::string& log_path, char* const* env) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env ? env : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw std::runtime_error("could not start " + argv.front());
    return pid;
}

void wait_until_ready(pid_t& pid, const std::function<bool()>& ready, const std::string& name,
                      const std::function<std::string()>& log) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error(name + " ended at start: " + log());
        }
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error(name + " did not start: " + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void stop_service(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    wait_for_child(pid, std::chrono::seconds(10));
}

}  // namespace kelo::test
