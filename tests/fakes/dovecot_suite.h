#pragma once
// A test suite fixture around one loopback Dovecot with XOAUTH2 (oauth_dovecot.h),
// started once for the suite: `server_` is the running server, and every test
// trusts the shared test CA (SSL_CERT_FILE) for its own duration. With
// KELO_DOVECOT_LOG set, the server's log is printed when the suite ends.
#include <gtest/gtest.h>

#include "fakes/dovecot_server.h"
#include "fakes/oauth_dovecot.h"
#include "fakes/scoped_env.h"

namespace kelo::test {

class DovecotSuite : public ::testing::Test {
protected:
    // The one access token the server's XOAUTH2 accepts for DovecotServer::kUser.
    static constexpr const char* kGoodToken = "bom-token";

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static DovecotServer* server_;
    ScopedEnv env_;

private:
    static OauthDovecot* dovecot_;
};

}  // namespace kelo::test
