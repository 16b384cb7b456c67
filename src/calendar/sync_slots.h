#pragma once
// The source operations of one sync run, side by side on a bounded number of
// threads. An operation is two parts: the work, which makes the operation's
// requests in their order on a slot's thread and touches nothing of the run,
// and the finish it returns, which writes the outcome (map entries,
// counters, errors) and runs on the caller's thread. Finishes run one at a
// time in the order the operations were queued, so the run's writes have one
// writer and come out as a one-at-a-time run would write them.
//
// An operation names the back-end id whose state it changes; a decision
// that reads that id's state first waits for it (settle). With one slot
// every operation runs and finishes at once, on the caller's thread.
//
// Once the cancel token fires no queued operation starts (its finish is
// skipped), the ones under way end as their requests do, and every finished
// one is still written. At most twice the slots are queued or unfinished, so
// the memory held does not grow with the events.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/cancel.h"

namespace kelo::calendar {

class SyncSlots {
public:
    using Finish = std::function<void()>;
    using Work = std::function<Finish()>;

    SyncSlots(std::size_t slots, CancelPtr cancel);
    // Waits for the operations under way; what they would write is dropped.
    ~SyncSlots();
    SyncSlots(const SyncSlots&) = delete;
    SyncSlots& operator=(const SyncSlots&) = delete;

    // Queues an operation on the state of back-end id `key` (empty: none).
    // Returns once it is queued, finishing earlier ones meanwhile.
    void submit(std::string key, Work work);
    // Returns when no operation on `key` is unfinished.
    void settle(const std::string& key);
    // Returns when every queued operation is finished (or skipped).
    void settle_all();
    bool cancelled() const { return cancel_ && cancel_->cancelled(); }

private:
    struct Task {
        std::uint64_t seq = 0;
        Work work;
    };
    struct Outcome {
        bool ready = false;
        Finish finish;
        std::exception_ptr error;
    };

    void worker();
    // Runs the finishes that are ready at the front, in order; with `wait`,
    // blocks for the front one first. Called on the caller's thread only.
    void finish_ready(bool wait);
    void finish_front(std::unique_lock<std::mutex>& lock);

    const std::size_t slots_;
    const CancelPtr cancel_;
    std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<Task> queue_;
    std::deque<Outcome> outcomes_;  // of sequence numbers finished_ onwards
    std::uint64_t submitted_ = 0;
    std::uint64_t finished_ = 0;
    std::unordered_map<std::string, int> pending_keys_;
    std::deque<std::string> keys_;  // the key of each unfinished operation, in order
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kelo::calendar
