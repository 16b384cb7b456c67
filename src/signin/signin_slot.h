#pragma once
// The slot that makes one browser sign-in attempt of a kind (Microsoft mail,
// Google mail, Google Calendar) the current one. Beginning an attempt cancels
// the one it replaces, cancel() cancels the current one, and an attempt that
// ends clears the slot only while it still owns it. The attempt waits on the
// CancelToken it was given; the slot fires it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/cancel.h"

namespace kelo::signin {

struct SignInAttempt {
    std::uint64_t generation = 0;
    CancelPtr cancel;  // fires when the attempt is replaced or cancelled
};

class SignInCancelSlot {
public:
    // Makes a new attempt current (generations start at 1 and never repeat).
    SignInAttempt begin();
    // Ends the attempt of `generation` if it is still current; never fires it.
    void finish(std::uint64_t generation);
    // Fires and removes the current attempt; nothing when there is none.
    void cancel();
    // The current attempt's generation, if any (tests and diagnostics).
    std::optional<std::uint64_t> current() const;

private:
    std::atomic<std::uint64_t> next_{0};
    mutable std::mutex mu_;
    std::optional<SignInAttempt> current_;
};

// Finishes an attempt on every way out of the scope that began it.
class SignInAttemptScope {
public:
    explicit SignInAttemptScope(SignInCancelSlot& slot) : slot_(slot), attempt_(slot.begin()) {}
    ~SignInAttemptScope() { slot_.finish(attempt_.generation); }
    SignInAttemptScope(const SignInAttemptScope&) = delete;
    SignInAttemptScope& operator=(const SignInAttemptScope&) = delete;
    const SignInAttempt& attempt() const { return attempt_; }

private:
    SignInCancelSlot& slot_;
    SignInAttempt attempt_;
};

}  // namespace kelo::signin
