#pragma once
// The pool that runs asynchronous commands and other tasks. It grows on
// demand: a task never waits for a busy thread, so a long task (a job stream,
// a chat turn) never blocks another. Idle threads linger briefly, then exit.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kelo {

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();  // waits for running tasks
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `task` on an idle thread or a new one; when no thread can be
    // started the exception (std::system_error) reaches the caller and the
    // task is not kept.
    void spawn(std::function<void()> task);
    // Blocks until no task is queued or running (tests and shutdown).
    void wait_idle();

    static WorkerPool& shared();

private:
    void worker_loop();

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace kelo
