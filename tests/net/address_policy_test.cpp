/*
 * Checks which address literals count as public and that a request connects solely where its
 * address predicate agrees. The first test runs literals through parse_address and passes the
 * result, seen as a plain sockaddr, to is_public_address. The second gives that same function, and
 * then a lambda, to one HttpRequest as allow_address and sends it to a loopback server.
 */
#include "net/address_policy.h"

#include <gtest/gtest.h>

#include "fakes/http_server.h"
#include "net/http_client.h"

namespace kelo::net {
namespace {

TEST(AddressPolicy, PublicAddressesOnly) {
    const char* refused[] = {"127.0.0.1",
                             "10.0.0.1",
                             "169.254.169.254",
                             "172.16.5.4",
                             "192.168.1.1",
                             "100.64.0.1",
                             "0.0.0.0",
                             "224.0.0.251",
                             "255.255.255.255",
                             "::1",
                             "::",
                             "fe80::1",
                             "fc00::1",
                             "fd12:3456::1",
                             "ff02::1",
                             "::ffff:127.0.0.1",
                             "::ffff:10.1.2.3",
                             "64:ff9b::a9fe:a9fe",
                             "::7f00:1",
                             "2001:db8::1"};
    for (const char* text : refused) {
        auto a = parse_address(text);
        ASSERT_TRUE(a) << text;
        EXPECT_FALSE(is_public_address(reinterpret_cast<const sockaddr&>(*a))) << text;
    }
    for (const char* text : {"8.8.8.8", "200.147.67.142", "172.32.0.1", "2001:4860:4860::8888", "::ffff:8.8.4.4"}) {
        auto a = parse_address(text);
        ASSERT_TRUE(a) << text;
        EXPECT_TRUE(is_public_address(reinterpret_cast<const sockaddr&>(*a))) << text;
    }
    // Names are not resolved here; a host name is no address.
    EXPECT_FALSE(parse_address("localhost"));
}

TEST(AddressPolicy, RequestsConnectOnlyWhereThePolicyAdmits) {
    test::FakeHttpServer server([](const test::FakeRequest& r, test::FakeResponder& out) {
        if (r.path == "/hop") return out.send(302, "", {{"Location", "/img"}});
        out.send(200, "png", {{"Content-Type", "image/png"}});
    });
    HttpClient client;
    HttpRequest req;
    req.url = server.base_url() + "/hop?segredo=1";
    req.allow_address = is_public_address;
    auto refused = client.send(req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
    // The message names the refused address but leaves out the query, which may hold a secret.
    EXPECT_NE(refused.error().message.find("o endereço 127.0.0.1 não é permitido"), std::string::npos);
    EXPECT_EQ(refused.error().message.find("segredo"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());

    int asked = 0;
    req.allow_address = [&](const sockaddr& a) {
        ++asked;
        return address_text(a) == "127.0.0.1";
    };
    auto fetched = client.send(req);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->body, "png");
    EXPECT_EQ(asked, 2);  // each hop connects anew and is checked
}

}  // namespace
}  // namespace kelo::net
