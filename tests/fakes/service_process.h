#pragma once
// The processes of the real services that test fixtures start (Dovecot,
// Radicale, ...): spawned with their output in a log file, waited for until
// they answer, and stopped.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kelo::test {

// Starts argv[0] (a full path) with `argv`, standard input from /dev/null and
// standard output and error into `log_path`, in `env` (null: the caller's
// environment). Throws std::runtime_error when it cannot start.
pid_t spawn_service(const std::vector<std::string>& argv, const std::string& log_path, char* const* env = nullptr);

// Asks `ready` every 50 ms until it says yes. Throws std::runtime_error,
// naming `name` and holding `log()`, when the process ends first (`pid` is
// then set to -1) or after 20 s.
void wait_until_ready(pid_t& pid, const std::function<bool()>& ready, const std::string& name,
                      const std::function<std::string()>& log);

// SIGTERM, then wait_for_child with 10 s; nothing for a pid below 1.
void stop_service(pid_t pid);

}  // namespace kelo::test
