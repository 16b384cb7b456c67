#pragma once
// A cancel token: an atomic flag plus a descriptor that poll() can watch, so a
// blocked read ends at once when the token fires. Shared by reference counting.
#include <atomic>
#include <chrono>
#include <memory>

namespace kelo {

class CancelToken {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    static std::shared_ptr<CancelToken> make() { return std::make_shared<CancelToken>(); }

    // Fires the token; idempotent and safe from any thread.
    void cancel() noexcept;
    bool cancelled() const noexcept { return flag_.load(std::memory_order_acquire); }
    // Readable once cancelled; never read from it, only poll it.
    int fd() const noexcept { return fd_; }
    // Sleeps up to `d`; returns false when cancelled before (or during) the wait.
    bool sleep_for(std::chrono::milliseconds d) const;

private:
    std::atomic<bool> flag_{false};
    int fd_ = -1;
};

using CancelPtr = std::shared_ptr<CancelToken>;

}  // namespace kelo
