// The rules of the two identities: pairing, the switch, impersonation and
// the copies handed out.
#include <gtest/gtest.h>

#include "json/json.h"
#include "session/dual_state.h"

namespace kelo::session {
namespace {

SecondaryIdentity candidate(const std::string& role, bool impersonated = false) {
    SecondaryIdentity s;
    s.jwt = "tok-" + role;
    s.session.username = role + "-user";
    s.session.role = role;
    s.impersonated = impersonated;
    return s;
}

std::string status_of(const DualState& d) { return kelo::json::to_ordered(d.status()).dump(); }

TEST(DualStateRules, PairingNeedsExactlyOneRoot) {
    struct Case {
        const char* primary;
        const char* secondary;
        const char* error;
    } cases[] = {
        {"root", "member", nullptr},           {"root", "owner", nullptr},         {"member", "root", nullptr},
        {"owner", "member", "dual-same-kind"}, {"root", "root", "dual-same-kind"}, {"Root", "member", "dual-same-kind"},
    };
    for (const auto& c : cases) {
        DualState d;
        auto r = d.pair_secondary(c.primary, candidate(c.secondary));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            EXPECT_FALSE(d.secondary_present());
        } else {
            EXPECT_TRUE(r) << c.primary << "/" << c.secondary;
            EXPECT_EQ(status_of(d), R"({"has_secondary":true,"secondary_active":true,"impersonated":false})");
        }
    }
}

TEST(DualStateRules, TransitionsOfToggleImpersonationAndClear) {
    DualState d;
    EXPECT_EQ(status_of(d), R"({"has_secondary":false,"secondary_active":false,"impersonated":false})");
    EXPECT_EQ(d.toggle_identity().error(), "dual-no-secondary");
    EXPECT_EQ(d.clear_impersonation().error(), "dual-not-impersonated");

    ASSERT_TRUE(d.pair_secondary("root", candidate("member")));
    EXPECT_EQ(d.pair_secondary("root", candidate("member")).error(), "dual-already-paired");
    EXPECT_EQ(d.set_impersonation("root", candidate("member", true)).error(), "impersonate-root-secondary");
    auto off = d.toggle_identity();
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off);
    EXPECT_EQ(d.pair_secondary("root", candidate("member")).error(), "dual-already-paired");  // inactive still held
    auto on = d.toggle_identity();
    ASSERT_TRUE(on && *on);
    EXPECT_EQ((*on)->first, "tok-member");
    EXPECT_EQ((*on)->second.username, "member-user");
    EXPECT_EQ(d.clear_impersonation().error(), "dual-not-impersonated");

    // An inactive pairing gives way to an impersonation.
    ASSERT_TRUE(d.toggle_identity());
    ASSERT_TRUE(d.set_impersonation("root", candidate("owner", true)));
    EXPECT_EQ(status_of(d), R"({"has_secondary":true,"secondary_active":true,"impersonated":true})");
    ASSERT_TRUE(d.toggle_identity());
    EXPECT_EQ(status_of(d), R"({"has_secondary":true,"secondary_active":false,"impersonated":true})");
    ASSERT_TRUE(d.clear_impersonation());
    EXPECT_FALSE(d.secondary_present());

    // A root target discards the inactive one all the same.
    ASSERT_TRUE(d.pair_secondary("root", candidate("member")));
    ASSERT_TRUE(d.toggle_identity());
    EXPECT_EQ(d.set_impersonation("root", candidate("root", true)).error(), "dual-same-kind");
    EXPECT_FALSE(d.secondary_present());

    ASSERT_TRUE(d.pair_secondary("member", candidate("root")));
    d.clear_secondary();
    EXPECT_EQ(status_of(d), R"({"has_secondary":false,"secondary_active":false,"impersonated":false})");
}

TEST(DualStateRules, RecordsLeaveAsCopies) {
    DualState d;
    ASSERT_TRUE(d.pair_secondary("root", candidate("member")));
    auto s = d.active_session();
    s->username = "changed";
    EXPECT_EQ(d.active_session()->username, "member-user");
}

}  // namespace
}  // namespace kelo::session
