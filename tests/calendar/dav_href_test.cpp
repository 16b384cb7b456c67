// The canonical form of a CalDAV href: every spelling a server may give of
// one resource's address gives one text, and that text gives itself.
#include "calendar/dav_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelo::calendar {
namespace {

TEST(CalDavHref, CanonicalForm) {
    struct Case {
        std::string href, canonical;
    };
    const Case cases[] = {
        // The spellings of one resource.
        {"/c/events/k1%40kelo-client.ics", "/c/events/k1@kelo-client.ics"},
        {"/c/events/k1@kelo-client.ics", "/c/events/k1@kelo-client.ics"},
        {"/c/events/k1%40kelo%2dclient%2eics", "/c/events/k1@kelo-client.ics"},
        {"/c/%65vents/%6B1%40kelo%2Dclient.ics", "/c/events/k1@kelo-client.ics"},
        {"https://Caldav.Example:8443/c/events/k1%40kelo-client.ics", "/c/events/k1@kelo-client.ics"},
        {"http://127.0.0.1:5/c/events/k1@kelo%2dclient.ics#x", "/c/events/k1@kelo-client.ics"},
        {"//caldav.example/c/events/k1%40kelo-client.ics", "/c/events/k1@kelo-client.ics"},
        {" /c/events/k1@kelo-client.ics\n", "/c/events/k1@kelo-client.ics"},
        // What a path segment holds as it is: unreserved, sub-delims, ":" and "@".
        {"/c/%41%7a%30%2D%2E%5F%7E", "/c/Az0-._~"},
        {"/c/%21%24%26%27%28%29%2a%2B%2c%3b%3D%3a%40", "/c/!$&'()*+,;=:@"},
        // What it does not: kept encoded, in upper-case hex.
        {"/c/a%2fb%25c%3fd%23e", "/c/a%2Fb%25c%3Fd%23e"},
        {"/c/caf%c3%a9%20x%5b%5D", "/c/caf%C3%A9%20x%5B%5D"},
        // Raw bytes that need encoding, and a "%" that begins no escape.
        {"/c/caf\xC3\xA9 x", "/c/caf%C3%A9%20x"},
        {"/c/a\"<>[]^`{|}\\b", "/c/a%22%3C%3E%5B%5D%5E%60%7B%7C%7D%5Cb"},
        {"/c/100%.ics", "/c/100%25.ics"},
        {"/c/%zz%4", "/c/%25zz%254"},
        // Encoded dots never become dot segments.
        {"/c/%2e/%2E%2e/.%2E/x", "/c/%2E/%2E%2E/%2E%2E/x"},
        {"/c/a%2Eb/..x", "/c/a.b/..x"},
        // The query: only unreserved octets are decoded.
        {"/c/x.ics?a=%41%2b&b=%3d%7e", "/c/x.ics?a=A%2B&b=%3D~"},
        {"https://caldav.example?x", "/?x"},
        {"https://caldav.example", "/"},
        // A relative reference stays relative.
        {"k1%40kelo%2Dclient.ics", "k1@kelo-client.ics"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caldav_canonical_href(c.href), c.canonical) << c.href;
        EXPECT_EQ(caldav_canonical_href(c.canonical), c.canonical) << c.canonical;
    }
}

// The spelling this client writes a path in: what a create's PUT names, from
// any spelling of the same path.
TEST(CalDavHref, WrittenForm) {
    struct Case {
        std::string href, written;
    };
    const Case cases[] = {
        {"/c/events/k1@kelo-client.ics", "/c/events/k1%40kelo-client.ics"},
        {"/c/events/k1%40kelo%2dclient%2Eics", "/c/events/k1%40kelo-client.ics"},
        {"/c/ana@example.com/events/", "/c/ana%40example.com/events/"},
        {"/c/!$&'()*+,;=:~", "/c/%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A~"},
        {"/c/a%2Fb%25c%3Fd%23e", "/c/a%2Fb%25c%3Fd%23e"},
        {"/c/caf%C3%A9%20x", "/c/caf%C3%A9%20x"},
        {"/c/%2E/%2E%2E/x", "/c/%2E/%2E%2E/x"},
        {"/c/./../x", "/c/./../x"},
        {"/c/x@y.ics?a=%41@", "/c/x%40y.ics?a=%41@"},
        {"k1@kelo-client.ics", "k1%40kelo-client.ics"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caldav_written_href(c.href), c.written) << c.href;
        EXPECT_EQ(caldav_written_href(c.written), c.written) << c.written;
        // The two forms name the same resource.
        EXPECT_EQ(caldav_canonical_href(c.written), caldav_canonical_href(c.href)) << c.href;
    }
}

}  // namespace
}  // namespace kelo::calendar
