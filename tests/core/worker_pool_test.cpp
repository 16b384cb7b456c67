// The worker pool: tasks from many threads each run once, the pool grows so
// that a long task never holds up another, results come back, a task that
// throws does not take the pool down, and destruction waits for the work.
#include "core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kelo::WorkerPool;

constexpr auto kLimit = 10s;

TEST(WorkerPool, TasksFromManyThreadsEachRunOnce) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    WorkerPool pool;
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) pool.spawn([&runs, k = t * kPerThread + i] { ++runs[k]; });
        });
    }
    for (auto& s : submitters) s.join();
    pool.wait_idle();
    for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << "task " << k;
}

TEST(WorkerPool, LongTasksNeverHoldUpLaterOnes) {
    // More blocked tasks than this machine has processors: each later task
    // still needs a thread of its own to finish.
    const int blocked = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    WorkerPool pool;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < blocked; ++i) {
        pool.spawn([&, released] {
            ++started;
            released.wait_for(kLimit);
        });
    }
    std::promise<int> later;
    auto answer = later.get_future();
    pool.spawn([&] { later.set_value(42); });
    ASSERT_EQ(answer.wait_for(kLimit), std::future_status::ready) << "a later task waited for the long ones";
    EXPECT_EQ(answer.get(), 42);
    release.set_value();
    pool.wait_idle();
    EXPECT_EQ(started.load(), blocked);
}

TEST(WorkerPool, ResultsComeBackAndAThrowingTaskHarmsNoOther) {
    WorkerPool pool;
    std::vector<std::future<int>> results;
    for (int i = 0; i < 50; ++i) {
        auto p = std::make_shared<std::promise<int>>();
        results.push_back(p->get_future());
        if (i % 10 == 0) pool.spawn([] { throw std::runtime_error("falha de propósito"); });
        pool.spawn([p, i] { p->set_value(i * i); });
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(results[i].wait_for(kLimit), std::future_status::ready) << i;
        EXPECT_EQ(results[i].get(), i * i);
    }
}

TEST(WorkerPool, DestructionWaitsForQueuedAndRunningWork) {
    std::atomic<int> done{0};
    {
        WorkerPool pool;
        for (int i = 0; i < 20; ++i) {
            pool.spawn([&] {
                std::this_thread::sleep_for(20ms);
                ++done;
            });
        }
    }
    EXPECT_EQ(done.load(), 20);
}

TEST(WorkerPool, IdleThreadsTakeNewWork) {
    WorkerPool pool;
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> done{0};
        for (int i = 0; i < 10; ++i) pool.spawn([&] { ++done; });
        pool.wait_idle();
        EXPECT_EQ(done.load(), 10) << "round " << round;
    }
}

}  // namespace
