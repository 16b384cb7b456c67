// Cancel tokens: the flag and the poll descriptor agree, cancelling is
// idempotent from any thread, and a sleep or a poll ends when the token fires.
#include "core/cancel.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True only when poll() reports the descriptor with POLLIN. A timeout, an error and a lone POLLHUP
// all give false. A timeout of 0 asks for the state at this moment without waiting.
bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

TEST(CancelToken, FlagAndDescriptorAgreeAndCancelIsIdempotent) {
    auto t = kelo::CancelToken::make();
    ASSERT_GE(t->fd(), 0);
    EXPECT_FALSE(t->cancelled());
    EXPECT_FALSE(readable(t->fd(), 0));
    std::vector<std::thread> cancellers;
    for (int i = 0; i < 8; ++i) cancellers.emplace_back([&] { t->cancel(); });
    for (auto& c : cancellers) c.join();
    EXPECT_TRUE(t->cancelled());
    EXPECT_TRUE(readable(t->fd(), 0));
    t->cancel();
    EXPECT_TRUE(readable(t->fd(), 0)) << "stays readable: nobody reads the descriptor";
    EXPECT_FALSE(t->sleep_for(1s)) << "a cancelled token does not sleep";
}

TEST(CancelToken, DescriptorsOfTokensAreTheirOwn) {
    auto a = kelo::CancelToken::make();
    auto b = kelo::CancelToken::make();
    EXPECT_NE(a->fd(), b->fd());
    a->cancel();
    EXPECT_TRUE(readable(a->fd(), 0));
    EXPECT_FALSE(readable(b->fd(), 0));
    EXPECT_FALSE(b->cancelled());
}

TEST(CancelToken, SleepRunsItsTimeWhenNotCancelled) {
    auto t = kelo::CancelToken::make();
    auto start = Clock::now();
    EXPECT_TRUE(t->sleep_for(50ms));
    // The bound sits 5 ms under the requested 50 ms, so rounding in the timers does not fail the
    // test.
    EXPECT_GE(Clock::now() - start, 45ms);
}

TEST(CancelToken, SignalsDoNotCutASleepShort) {
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};  // no SA_RESTART: poll() returns EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);
    auto t = kelo::CancelToken::make();
    // Taken before the thread starts: pthread_self() inside the lambda would name the interrupter
    // itself.
    const pthread_t sleeper = ::pthread_self();
    std::thread interrupter([sleeper] {
        // The signals land at about 20, 40, 60, 80 and 100 ms, all well inside the 300 ms sleep.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(20ms);
            ::pthread_kill(sleeper, SIGUSR1);
        }
    });
    auto start = Clock::now();
    EXPECT_TRUE(t->sleep_for(300ms));
    EXPECT_GE(Clock::now() - start, 295ms);
    // The join must come before the old action is restored. A SIGUSR1 that arrived under the
    // default action would end the test process.
    interrupter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(CancelToken, CancelFromAnotherThreadEndsASleepAndAPoll) {
    auto t = kelo::CancelToken::make();
    std::thread canceller([t] {
        std::this_thread::sleep_for(50ms);
        t->cancel();
    });
    auto start = Clock::now();
    EXPECT_FALSE(t->sleep_for(30s));
    // 10 s is far above the 50 ms of the canceller, for slow machines, yet far below the 30 s of a
    // sleep that missed the cancel.
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_TRUE(readable(t->fd(), 10000)) << "a poll on the descriptor ends too";
    canceller.join();
}

}  // namespace
