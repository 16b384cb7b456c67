#pragma once
// Waiting for a child process of a test: its end within a limit, else a
// SIGKILL, so no test leaves a process behind or waits without end.
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace kelo::test {

// Waits up to `limit` for child `pid` to end (asking every 20 ms) and
// returns its wait status; after `limit` kills it with SIGKILL, reaps it
// and returns nothing.
std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds limit);

}  // namespace kelo::test
