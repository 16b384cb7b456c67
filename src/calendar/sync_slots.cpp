#include "calendar/sync_slots.h"

#include <utility>

namespace kelo::calendar {

SyncSlots::SyncSlots(std::size_t slots, CancelPtr cancel)
    : slots_(slots == 0 ? 1 : slots), cancel_(std::move(cancel)) {}

SyncSlots::~SyncSlots() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
    }
    work_cv_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void SyncSlots::submit(std::string key, Work work) {
    if (slots_ == 1) {
        if (cancelled()) return;
        if (Finish finish = work()) finish();
        return;
    }
    std::unique_lock lock(mu_);
    while (submitted_ - finished_ >= 2 * slots_) finish_front(lock);
    queue_.push_back({submitted_++, std::move(work)});
    outcomes_.emplace_back();
    if (!key.empty()) ++pending_keys_[key];
    keys_.push_back(std::move(key));
    if (threads_.size() < slots_) threads_.emplace_back([this] { worker(); });
    lock.unlock();
    work_cv_.notify_one();
}

void SyncSlots::settle(const std::string& key) {
    if (slots_ == 1 || key.empty()) return;
    std::unique_lock lock(mu_);
    for (auto it = pending_keys_.find(key); it != pending_keys_.end(); it = pending_keys_.find(key)) finish_front(lock);
}

void SyncSlots::settle_all() {
    if (slots_ == 1) return;
    std::unique_lock lock(mu_);
    while (finished_ < submitted_) finish_front(lock);
}

void SyncSlots::finish_front(std::unique_lock<std::mutex>& lock) {
    done_cv_.wait(lock, [&] { return outcomes_.front().ready; });
    Outcome outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    ++finished_;
    lock.unlock();
    // The finish runs before the key counts as settled, so that a decision
    // waiting for the key reads what it wrote.
    if (outcome.error) {
        lock.lock();
        if (!key.empty() && --pending_keys_[key] == 0) pending_keys_.erase(key);
        std::rethrow_exception(outcome.error);
    }
    if (outcome.finish) outcome.finish();
    lock.lock();
    if (!key.empty() && --pending_keys_[key] == 0) pending_keys_.erase(key);
}

void SyncSlots::worker() {
    std::unique_lock lock(mu_);
    for (;;) {
        work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Outcome outcome;
        outcome.ready = true;
        if (!cancelled()) {
            try {
                outcome.finish = task.work();
            } catch (...) {
                outcome.error = std::current_exception();
            }
        }
        task.work = nullptr;
        lock.lock();
        outcomes_[task.seq - finished_] = std::move(outcome);
        done_cv_.notify_all();
    }
}

}  // namespace kelo::calendar
