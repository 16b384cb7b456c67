#include "api/job_stream_registry.h"

#include <gtest/gtest.h>

namespace kelo::api {
namespace {

TEST(JobStreamRegistry, CancelReachesTheRegisteredStreamOnce) {
    JobStreamRegistry reg;
    EXPECT_FALSE(reg.cancel("unknown"));  // nothing registered: nothing happens
    EXPECT_EQ(reg.size(), 0u);

    auto token = CancelToken::make();
    reg.register_stream("s1", token);
    EXPECT_TRUE(reg.contains("s1"));
    EXPECT_FALSE(reg.contains("S1"));  // ids are case-sensitive
    EXPECT_TRUE(reg.cancel("s1"));
    EXPECT_TRUE(token->cancelled());
    EXPECT_FALSE(reg.contains("s1"));
    EXPECT_FALSE(reg.cancel("s1"));
}

TEST(JobStreamRegistry, AStreamThatEndedIsGone) {
    JobStreamRegistry reg;
    auto token = CancelToken::make();
    reg.register_stream("s", token);
    reg.register_stream("s", token);  // the same stream again: not cancelled
    EXPECT_EQ(reg.size(), 1u);
    reg.unregister_stream("s", token);
    EXPECT_FALSE(reg.contains("s"));
    EXPECT_FALSE(reg.cancel("s"));
    EXPECT_FALSE(token->cancelled());
}

TEST(JobStreamRegistry, ReusedIdCancelsTheOlderStream) {
    JobStreamRegistry reg;
    auto older = CancelToken::make();
    auto newer = CancelToken::make();
    reg.register_stream("s", older);
    reg.register_stream("s", newer);
    EXPECT_EQ(reg.size(), 1u);
    // The older stream is told to stop rather than left running unreachable.
    EXPECT_TRUE(older->cancelled());
    EXPECT_FALSE(newer->cancelled());
    EXPECT_TRUE(reg.replaced(older));
    EXPECT_FALSE(reg.replaced(newer));

    // The older stream's end must not remove the newer stream's entry.
    reg.unregister_stream("s", older);
    EXPECT_TRUE(reg.contains("s"));
    EXPECT_FALSE(reg.replaced(older));  // forgotten once it ended
    EXPECT_TRUE(reg.cancel("s"));
    EXPECT_TRUE(newer->cancelled());
}

TEST(JobStreamRegistry, CopiesShareOneMap) {
    JobStreamRegistry reg;
    JobStreamRegistry copy = reg;
    auto token = CancelToken::make();
    copy.register_stream("s", token);
    EXPECT_TRUE(reg.cancel("s"));
    EXPECT_TRUE(token->cancelled());
}

}  // namespace
}  // namespace kelo::api
