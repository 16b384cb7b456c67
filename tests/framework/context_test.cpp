/*
 * Checks the built-in application context, the ordering of versions, the filter on navigation and
 * the lookup of MIME types. The tests of the context read one shared instance through ctx(), which
 * builds it on first use and hands it out as const. The version, navigation and MIME tests call
 * free functions with literal inputs, so they need no setup and can run in any order.
 */
#include <gtest/gtest.h>

#include "framework/context.h"
#include "framework/updater.h"
#include "framework/window.h"

using namespace kelo;

namespace {

// The static owner keeps the context alive until the process ends, so the reference handed out
// stays valid across tests.
const fw::AppContext& ctx() {
    static auto c = fw::create_app_context(assets::AssetStore());
    return *c;
}

TEST(AppContext, BuiltInConfiguration) {
    const auto& c = ctx();
    EXPECT_EQ(c.product_name, "Kelo Client");
    EXPECT_EQ(c.version_text, "0.3.87");
    EXPECT_EQ(c.version, (fw::SemVer{0, 3, 87, ""}));
    EXPECT_EQ(c.identifier, "com.kelo.client");
    EXPECT_EQ(c.description, "Kelo Client — Complemento AI para ERP");
    EXPECT_EQ(c.package_name, "kelo-client");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.url, "index.html");
    EXPECT_EQ(c.window.title, "Kelo Client");
    EXPECT_EQ(c.window.width, 1280);
    EXPECT_EQ(c.window.height, 800);
    EXPECT_EQ(c.window.min_width, 900);
    EXPECT_EQ(c.window.min_height, 600);
    EXPECT_FALSE(c.window.drag_drop_enabled);
    EXPECT_FALSE(c.window.center);
    // An ASSERT, because the next lines index element 0 and must not run on an empty list.
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(c.updater.endpoints[0].ends_with("/downloads/update.json"));
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    // The streamed error() is evaluated only when the expectation fails, so it is not called on a
    // successful result.
    auto usable = check_updater_config(c.updater);
    EXPECT_TRUE(usable) << usable.error();
}

TEST(AppContext, ContentSecurityPolicy) {
    EXPECT_EQ(ctx().csp,
              "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob:; connect-src 'self' ipc:; "
              "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
    // A page's policy carries the script hashes in script-src, nowhere else.
    std::string page = fw::page_csp(ctx(), "/index.html");
    // Cuts the directive from its name up to its semicolon, so a hash in another directive cannot
    // satisfy the check below.
    auto script =
        page.substr(page.find("script-src"), page.find(';', page.find("script-src")) - page.find("script-src"));
    EXPECT_NE(script.find("'sha256-"), std::string::npos);
    // The search starts at the semicolon that ends script-src, so a hash in any later directive,
    // such as style-src, fails here.
    EXPECT_EQ(page.find("'sha256-", page.find(';', page.find("script-src"))), std::string::npos);
}

TEST(SemVer, ParseAndOrder) {
    EXPECT_FALSE(fw::parse_semver("1.2"));
    EXPECT_FALSE(fw::parse_semver("1.2.x"));
    EXPECT_FALSE(fw::parse_semver("01.2.3"));
    EXPECT_TRUE(fw::parse_semver("v1.2.3+build.7"));
    // Dereferences without a check, so pass it only text that parses.
    auto v = [](const char* t) { return *fw::parse_semver(t); };
    EXPECT_LT(fw::compare_semver(v("0.3.87"), v("0.3.88")), 0);
    // Parts compare as numbers: 10 is above 3, although "10" sorts before "3" as text.
    EXPECT_LT(fw::compare_semver(v("0.3.87"), v("0.10.0")), 0);
    EXPECT_LT(fw::compare_semver(v("1.0.0-beta"), v("1.0.0")), 0);
    // Build metadata after the plus sign has no part in the order.
    EXPECT_EQ(fw::compare_semver(v("1.0.0"), v("1.0.0+x")), 0);
}

TEST(Navigation, OnlyTheOwnOriginLoads) {
    struct Case {
        const char* uri;
        bool allowed;
        bool external;
    };
    Case cases[] = {
        {"kelo://app/index.html", true, false},
        {"kelo://app", true, false},
        {"kelo://apple/index.html", false, false},
        {"kelo://other/x", false, false},
        {"https://example.com", false, true},
        {"HTTP://example.com", false, true},
        {"mailto:a@b.c", false, true},
        {"tel:123", false, true},
        {"file:///etc/passwd", false, false},
        {"about:blank", false, false},
        {"about:srcdoc", true, false},
        {"about:srcdoc#x", false, false},
        {"javascript:alert(1)", false, false},
        {"data:text/html,x", false, false},
    };
    for (auto& c : cases) {
        // Starts as true so that rows expecting false prove the call writes the flag even when it
        // allows or refuses the address.
        bool ext = true;
        EXPECT_EQ(fw::navigation_allowed(c.uri, ext), c.allowed) << c.uri;
        EXPECT_EQ(ext, c.external) << c.uri;
    }
}

TEST(Navigation, MimeTypes) {
    EXPECT_EQ(fw::mime_type_for("/pkg/frontend_bg.wasm"), "application/wasm");
    EXPECT_EQ(fw::mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(fw::mime_type_for("/pkg/frontend.js"), "text/javascript");
    EXPECT_EQ(fw::mime_type_for("/assets/main.css"), "text/css");
    EXPECT_EQ(fw::mime_type_for("/pkg/.gitignore"), "application/octet-stream");
}

}  // namespace
