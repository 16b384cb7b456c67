// The DNS step of provider detection, against dnsmasq on a loopback port.
#include "mail/accounts/mx_provider.h"
#include "model/dnsmasq_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using kelo::mail::mx_provider;
using kelo::model::MailOAuthProvider;
using kelo::test::DnsmasqServer;

TEST(ProviderDetection, FromMxHosts) {
    if (!DnsmasqServer::installed()) GTEST_SKIP() << "dnsmasq is not installed";
    DnsmasqServer server(kelo::test::hosted_domains(), "google-hosted.test.");
    ASSERT_TRUE(server.ready());
    auto r = server.resolver();
    EXPECT_EQ(mx_provider("google-hosted.test", r), MailOAuthProvider::google);
    EXPECT_EQ(mx_provider("microsoft-hosted.test.", r), MailOAuthProvider::microsoft);
    EXPECT_EQ(mx_provider("other-hosted.test", r), std::nullopt);
    EXPECT_EQ(mx_provider("nobody-here.test", r), std::nullopt);
    EXPECT_EQ(mx_provider("", r), std::nullopt);
}

// No answer within the limit is no provider, not an error.
TEST(ProviderDetection, SilentServerGivesNone) {
    kelo::test::SilentUdp silent;
    auto r = kelo::platform::DnsResolver::with_name_server({"127.0.0.1", silent.port});
    ASSERT_TRUE(r);
    EXPECT_EQ(mx_provider("example.test", *r, 1s), std::nullopt);
}

}  // namespace
