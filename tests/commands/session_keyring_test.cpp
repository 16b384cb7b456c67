// The password cache and the stored token against the desktop's Secret
// Service: a private gnome-keyring (run by tests/platform/with_keyring.sh,
// ctest -R commands_secret_service), and the same bus without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "commands/auth.h"
#include "fakes/page_answer.h"
#include "fakes/session_world.h"
#include "session/backend.h"

namespace kelo::commands {
namespace {

using namespace kelo::session;

bool keyring_phase(std::string_view want) {
    const char* v = std::getenv("KELO_KEYRING_TEST");
    return v && want == v;
}

#define REQUIRE_KEYRING_PHASE(phase) \
    if (!keyring_phase(phase))       \
    GTEST_SKIP() << "needs a private Secret Service: ctest -R commands_secret_service (with_keyring.sh)"

TEST(SecretService, PasswordCacheAndTokenLiveInTheKeyring) {
    REQUIRE_KEYRING_PHASE("1");
    auto keyring = platform::make_secret_service_store();
    ASSERT_TRUE(keyring->available());
    test::SessionWorld w(keyring);
    ASSERT_TRUE(w.login_bia());
    auto token = *w.client().token();
    EXPECT_EQ(keyring->get(kPasswordService, "bia").value(), "segredo-bia");
    EXPECT_EQ(w.raw_file().find("segredo-bia"), std::string::npos);
    EXPECT_EQ(w.raw_file().find(token), std::string::npos);

    // A new process finds the session, and renews it with the cached password.
    w.restart();
    EXPECT_EQ(w.client().token(), token);
    w.fake.revoke_all_tokens();
    auto r = kelo::test::page_answer(silent_reauth(w.client(), w.dual(), w.app()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(w.acting_as()->username, "bia");

    ASSERT_TRUE(logout(w.client(), w.dual(), w.app()));
    EXPECT_EQ(keyring->get(kPasswordService, "bia").value(), std::nullopt);
    EXPECT_EQ(keyring->get(kTokenService, kPrimaryTokenAccount).value(), std::nullopt);
}

TEST(SecretServiceAbsent, NothingIsCachedAndNothingFallsBackToTheFile) {
    REQUIRE_KEYRING_PHASE("absent");
    auto keyring = platform::make_secret_service_store();
    ASSERT_FALSE(keyring->available());
    test::SessionWorld w(keyring);
    ASSERT_TRUE(w.login_bia());
    auto token = *w.client().token();
    EXPECT_EQ(w.raw_file().find("segredo-bia"), std::string::npos);
    EXPECT_EQ(w.raw_file().find(token), std::string::npos);
    EXPECT_EQ(silent_reauth(w.client(), w.dual(), w.app()).error(), "no-cached-password");
    // The token lasted for that run only.
    w.restart();
    EXPECT_FALSE(w.client().is_authenticated());
}

}  // namespace
}  // namespace kelo::commands
