#include "core/worker_pool.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace kelo {

WorkerPool::~WorkerPool() {
    std::unique_lock lk(mu_);
    stopping_ = true;
    cv_.notify_all();
    idle_cv_.wait(lk, [&] { return threads_ == 0; });
}

WorkerPool& WorkerPool::shared() {
    // Never destroyed: tasks may still run while static objects go away.
    static auto* pool = new WorkerPool();
    return *pool;
}

void WorkerPool::spawn(std::function<void()> task) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(task));
    if (idle_ > queue_.size() - 1) {
        cv_.notify_one();
        return;
    }
    // A thread that cannot start leaves the pool as it was: the task is taken
    // back and the caller gets the exception.
    try {
        std::thread worker([this] { worker_loop(); });
        ++threads_;
        worker.detach();
    } catch (...) {
        queue_.pop_back();
        throw;
    }
}

void WorkerPool::wait_idle() {
    std::unique_lock lk(mu_);
    idle_cv_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::worker_loop() {
    std::unique_lock lk(mu_);
    for (;;) {
        ++idle_;
        bool got = cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!got || queue_.empty()) break;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lk.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[worker] tarefa terminou com exceção: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "[worker] tarefa terminou com exceção desconhecida\n");
        }
        lk.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
    --threads_;
    idle_cv_.notify_all();
}

}  // namespace kelo
