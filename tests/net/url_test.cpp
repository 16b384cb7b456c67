#include "net/url.h"

#include <gtest/gtest.h>

namespace kelo::net {
namespace {

TEST(UrlOrigin, NormalisesSchemeHostAndPort) {
    struct Case {
        const char* url;
        std::optional<Origin> origin;
    };
    for (const Case& c : {Case{"https://API.Kelo.com.br/x?y", Origin{"https", "api.kelo.com.br", 443}},
                          Case{"http://127.0.0.1/", Origin{"http", "127.0.0.1", 80}},
                          Case{"HTTP://host:8080/p", Origin{"http", "host", 8080}},
                          Case{"https://user:pw@host/", Origin{"https", "host", 443}},
                          Case{"http://[::1]:9/", Origin{"http", "[::1]", 9}}, Case{"no scheme", std::nullopt},
                          Case{"kelo://app/index.html", std::nullopt}}) {
        EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
    }
    // Same origin whatever the spelling; another port is another origin.
    EXPECT_EQ(url_origin("https://a.example/x"), url_origin("HTTPS://A.EXAMPLE:443/y"));
    EXPECT_NE(url_origin("https://a.example/"), url_origin("https://a.example:8443/"));
    EXPECT_NE(url_origin("http://a.example/"), url_origin("https://a.example/"));
}

TEST(ResolveUrl, RelativeAndAbsoluteReferences) {
    struct Case {
        const char* base;
        const char* reference;
        std::optional<std::string> want;
    };
    for (const Case& c :
         {Case{"http://h:1/a/b?q", "/final", "http://h:1/final"}, Case{"http://h:1/a/b", "c?x=1", "http://h:1/a/c?x=1"},
          Case{"http://h:1/a/b", "https://other/z", "https://other/z"},
          Case{"http://h:1/a/b", "//other:2/z", "http://other:2/z"},
          Case{"http://h:1/a/b", "/with space/ção", "http://h:1/with%20space/%c3%a7%c3%a3o"},
          Case{"http://h:1/", "ftp://files/x", "ftp://files/x"}, Case{"not a url", "/x", std::nullopt}}) {
        EXPECT_EQ(resolve_url(c.base, c.reference), c.want) << c.base << " + " << c.reference;
    }
}

}  // namespace
}  // namespace kelo::net
