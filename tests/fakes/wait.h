#pragma once
// Waiting in a test for what another thread or process brings about: the
// condition is asked again and again until it holds or the deadline has
// passed. A wait that runs out says what it waited for, so a fault shows
// as that line and not as the test run's own time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

namespace kelo::test {

// Asks `done` every 10 ms until it says yes (success) or `limit` has
// passed (a failure naming `what`).
inline ::testing::AssertionResult wait_until(std::string_view what, std::chrono::milliseconds limit,
                                             const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure() << "gave up after " << limit.count() << " ms waiting for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kelo::test
