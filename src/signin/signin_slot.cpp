/*
 * Tracks the current attempt by generation number and cancels it through the token it shares with
 * its waiter.
 */
#include "signin/signin_slot.h"

namespace kelo::signin {

SignInAttempt SignInCancelSlot::begin() {
    // fetch_add returns the old value, hence the + 1.
    SignInAttempt fresh{next_.fetch_add(1, std::memory_order_relaxed) + 1, CancelToken::make()};
    std::lock_guard lk(mu_);
    if (current_) current_->cancel->cancel();
    current_ = fresh;
    return fresh;
}

void SignInCancelSlot::finish(std::uint64_t generation) {
    std::lock_guard lk(mu_);
    // A replaced attempt that finishes late has another generation, so the newer one stays
    // current.
    if (current_ && current_->generation == generation) current_.reset();
}

void SignInCancelSlot::cancel() {
    std::lock_guard lk(mu_);
    if (current_) current_->cancel->cancel();
    current_.reset();
}

std::optional<std::uint64_t> SignInCancelSlot::current() const {
    std::lock_guard lk(mu_);
    if (!current_) return std::nullopt;
    return current_->generation;
}

}  // namespace kelo::signin
