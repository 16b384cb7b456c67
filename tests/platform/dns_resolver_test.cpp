// MX look-ups against a real DNS server: dnsmasq on a loopback port, serving
// MX records for a Google-hosted and a Microsoft-hosted domain.
#include "platform/dns_resolver.h"
#include "model/dnsmasq_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kelo::platform::DnsResolver;
using kelo::test::DnsmasqServer;

class DnsmasqTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (DnsmasqServer::installed()) {
            server_ = std::make_unique<DnsmasqServer>(kelo::test::hosted_domains(), "google-hosted.test.");
        }
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "dnsmasq is not installed";
        ASSERT_TRUE(server_->ready()) << "dnsmasq did not start";
    }
    static inline std::unique_ptr<DnsmasqServer> server_;
};

TEST_F(DnsmasqTest, MxHostsOfHostedDomains) {
    auto google = server_->resolver().lookup_mx("google-hosted.test.", 5s);
    ASSERT_TRUE(google) << google.error();
    std::vector<std::string> sorted = *google;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"alt1.aspmx.l.google.com", "aspmx.l.google.com"}));

    auto microsoft = server_->resolver().lookup_mx("microsoft-hosted.test.", 5s);
    ASSERT_TRUE(microsoft) << microsoft.error();
    EXPECT_EQ(*microsoft, std::vector<std::string>{"microsoft-hosted-test.mail.protection.outlook.com"});
}

TEST_F(DnsmasqTest, UnknownNameGivesNoHosts) {
    auto none = server_->resolver().lookup_mx("nobody-here.test.", 5s);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST(DnsResolver, SilentServerFailsAtTheLimit) {
    kelo::test::SilentUdp silent;
    ASSERT_NE(silent.port, 0);
    auto r = DnsResolver::with_name_server({"127.0.0.1", silent.port});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->lookup_mx("example.test.", 1s));
}

TEST(DnsResolver, NameServerMustBeAnAddress) {
    EXPECT_FALSE(DnsResolver::with_name_server({"dns.example", 53}));
    EXPECT_FALSE(DnsResolver::with_name_server({"", 53}));
    EXPECT_TRUE(DnsResolver::with_name_server({"10.0.0.1", 5353}));
}

}  // namespace
