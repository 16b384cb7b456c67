// The wait a Retry-After value asks for, in each form a recipient must read.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "net/retry_after.h"

namespace kelo::net {
namespace {

using namespace std::chrono_literals;

TEST(RetryAfter, EachFormOfTheValue) {
    // 2026-12-18 10:00:00 UTC.
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 10h;
    const struct {
        const char* value;
        std::optional<std::chrono::seconds> wait;
    } cases[] = {
        {"120", 120s},
        {" 7 ", 7s},
        {"Fri, 18 Dec 2026 10:00:30 GMT", 30s},
        {"Friday, 18-Dec-26 10:01:00 GMT", 60s},
        {"Fri Dec 18 10:00:05 2026", 5s},
        {"Fri Dec  8 10:00:05 2026", 0s},  // past: no wait
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0s},
        // Two digits name the latest such year at most 50 years ahead.
        {"Sunday, 18-Dec-76 10:00:00 GMT", std::chrono::sys_days{std::chrono::year{2076} / 12 / 18} + 10h - now},
        {"Sunday, 18-Dec-77 10:00:00 GMT", 0s},  // 1977
        {"Fri, 30 Feb 2026 10:00:00 GMT", std::nullopt},
        {"Fri, 18 Dec 2026 24:00:00 GMT", std::nullopt},
        {"Fri, 18 Dec 2026 10:00:30 GMT tail", std::nullopt},
        {"Fri, 18 Dez 2026 10:00:30 GMT", std::nullopt},
        {"18 Dec 2026 10:00:30 GMT", std::nullopt},
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_after_wait(c.value, now), c.wait) << c.value;
}

}  // namespace
}  // namespace kelo::net
