#include "platform/data_dir.h"

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"

namespace kelo::platform {
namespace {

TEST(DataDir, FollowsXdgDataHomeAndFallsBackToHome) {
    test::TempDir tmp;
    test::ScopedEnv home("HOME", tmp.path().c_str());
    struct Case {
        const char* xdg;
        std::filesystem::path want;
    };
    const std::vector<Case> cases{
        {"/srv/data", "/srv/data/com.kelo.client"},
        {nullptr, tmp.path() / ".local/share/com.kelo.client"},
        {"", tmp.path() / ".local/share/com.kelo.client"},
        {"relative/dir", tmp.path() / ".local/share/com.kelo.client"},  // the base folder must be absolute
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        test::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        auto p = data_dir_path();
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(*p, c.want);
    }
}

TEST(DataDir, EnsureCreatesPrivateFoldersAndTightensAnOpenOne) {
    test::TempDir tmp;
    test::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() / "a" / "b").c_str());
    auto p = ensure_data_dir();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, tmp.path() / "a/b/com.kelo.client");
    for (auto& d : {tmp.path() / "a", tmp.path() / "a/b", *p}) EXPECT_EQ(test::mode_of(d), 0700u) << d;

    // An existing data folder others may enter is made private; the folders
    // above it are not the program's.
    std::filesystem::permissions(*p, std::filesystem::perms(0755));
    std::filesystem::permissions(tmp.path() / "a", std::filesystem::perms(0755));
    ASSERT_TRUE(ensure_data_dir());
    EXPECT_EQ(test::mode_of(*p), 0700u);
    EXPECT_EQ(test::mode_of(tmp.path() / "a"), 0755u);
}

TEST(DataDir, NativeStoresAreKnown) {
    for (const char* name : {"session.json", "mail.json", "calendar.json", "google.json", "conversations.json",
                             "conversations-42.json", "conversations- x .json", "Session.JSON"})
        EXPECT_TRUE(is_native_store(name)) << name;
    for (const char* name : {"prefs.json", "ui.json", "session.json.bak", "my-session.json", "conversation.json"})
        EXPECT_FALSE(is_native_store(name)) << name;
}

TEST(DataDir, EnsureFailsOnAFileInTheWay) {
    test::TempDir tmp;
    test::write_text(tmp.path() / "blocker", "x");
    auto r = ensure_private_dir(tmp.path() / "blocker" / "com.kelo.client");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("blocker"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace kelo::platform
