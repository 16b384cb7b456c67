#include "platform/private_dir.h"

#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/temp_dir.h"

namespace kelo::platform {
namespace {

namespace fs = std::filesystem;

using test::mode_of;

TEST(PrivateDir, RunFoldersAreOwnAndGoWhenDropped) {
    test::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0700);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().c_str());
    fs::path kept;
    {
        auto dir = make_private_run_dir("kelo-test-");
        ASSERT_TRUE(dir) << dir.error();
        kept = dir->path();
        EXPECT_EQ(kept.parent_path(), tmp.path() / "kelo-client");
        EXPECT_TRUE(kept.filename().string().starts_with("kelo-test-"));
        EXPECT_EQ(kept.filename().string().size(), std::string("kelo-test-").size() + 6);
        EXPECT_EQ(mode_of(kept), 0700u);
        EXPECT_EQ(mode_of(kept.parent_path()), 0700u);
        ASSERT_TRUE(write_new_private_file(kept / "a", "secret"));
        EXPECT_EQ(mode_of(kept / "a"), 0600u);
        EXPECT_FALSE(write_new_private_file(kept / "a", "again"));  // exclusive
        fs::create_symlink(tmp.path() / "target", kept / "link");
        EXPECT_FALSE(write_new_private_file(kept / "link", "x"));  // no link followed
        EXPECT_FALSE(fs::exists(tmp.path() / "target"));
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(PrivateDir, UnsafeFoldersAreRefusedOrAvoided) {
    test::TempDir tmp;
    // A runtime folder others can read is not used: the base falls back to
    // a fresh mkdtemp folder.
    ::chmod(tmp.path().c_str(), 0755);
    {
        test::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().c_str());
        auto base = private_base_dir();
        ASSERT_TRUE(base) << base.error();
        EXPECT_NE(base->parent_path(), tmp.path());
        EXPECT_EQ(mode_of(*base), 0700u);
    }
    // A fixed folder that is a link, or open to others, fails its check.
    ::chmod(tmp.path().c_str(), 0700);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().c_str());
    ASSERT_TRUE(private_base_dir());
    fs::create_directories(tmp.path() / "elsewhere");
    fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "kelo-client" / "linked");
    EXPECT_FALSE(fixed_private_dir("linked"));
    fs::create_directory(tmp.path() / "kelo-client" / "open");
    ::chmod((tmp.path() / "kelo-client" / "open").c_str(), 0755);
    EXPECT_FALSE(fixed_private_dir("open"));
    EXPECT_TRUE(fixed_private_dir("fine"));
    EXPECT_TRUE(fixed_private_dir("fine"));  // and again
}

}  // namespace
}  // namespace kelo::platform
