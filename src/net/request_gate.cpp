/*
 * Counts the callers holding a place and parks newcomers on a condition variable while that count
 * is at the current limit. A caller that got in must give its place back, which wakes one waiter.
 * Answers from the server move the limit between one and the starting most, and one mutex guards
 * both numbers.
 */
#include "net/request_gate.h"

#include <algorithm>

namespace kelo::net {

namespace {

// How often a wait looks at the cancel token, which no condition variable
// can watch.
constexpr std::chrono::milliseconds kCancelPoll{50};

}  // namespace

RequestGate::RequestGate(std::size_t most) : most_(std::max<std::size_t>(most, 1)), limit_(most_) {}

bool RequestGate::enter(std::chrono::steady_clock::time_point deadline, const CancelToken* cancel) {
    std::unique_lock lock(mu_);
    // After a narrowing the count can exceed the limit: with 8 under way and a limit of 4, five
    // must leave before a waiter enters.
    while (under_way_ >= limit_) {
        if (cancel && cancel->cancelled()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        cv_.wait_until(lock, cancel ? std::min(deadline, now + kCancelPoll) : deadline);
    }
    ++under_way_;
    return true;
}

void RequestGate::leave() {
    {
        std::lock_guard lock(mu_);
        if (under_way_ > 0) --under_way_;
    }
    cv_.notify_one();
}

void RequestGate::slow_down() {
    std::lock_guard lock(mu_);
    limit_ = std::max<std::size_t>(limit_ / 2, 1);
}

void RequestGate::speed_up() {
    bool wider = false;
    {
        std::lock_guard lock(mu_);
        if (limit_ < most_) {
            ++limit_;
            wider = true;
        }
    }
    if (wider) cv_.notify_one();
}

std::size_t RequestGate::limit() const {
    std::lock_guard lock(mu_);
    return limit_;
}

}  // namespace kelo::net
