/*
 * Pairs an atomic flag with an eventfd: cancel() sets the flag first and then makes the descriptor
 * readable, so a thread it wakes from poll() already finds cancelled() true.
 */
#include "core/cancel.h"

#include <poll.h>
#include <unistd.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kelo {

CancelToken::CancelToken() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken() {
    if (fd_ >= 0) ::close(fd_);
}

void CancelToken::cancel() noexcept {
    // Only the first call writes. Nothing here reads the counter back, so the descriptor stays
    // readable for later polls.
    if (flag_.exchange(true, std::memory_order_acq_rel)) return;
    if (fd_ >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    }
}

bool CancelToken::sleep_for(std::chrono::milliseconds d) const {
    // A signal interrupts poll(); the sleep goes on until its end.
    const auto end = std::chrono::steady_clock::now() + d;
    while (!cancelled()) {
        // Rounded up: with 0.4 ms left poll() gets 1, not 0, which would make the loop spin.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
    }
    return false;
}

}  // namespace kelo
