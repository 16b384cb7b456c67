/*
 * Checks the access list built from the built-in capability JSON. Plugin commands are admitted by
 * name and caller, the program's own commands by whether the page is local, and addresses to open
 * by their scope. These tests share one list through acl(), parsed on first use and only read
 * afterwards. The wildcard matcher is tested alone, without the list.
 */
#include <gtest/gtest.h>

#include "assets/config_data.h"
#include "framework/grants.h"

using kelo::fw::AccessList;
using kelo::fw::Caller;

namespace {

const AccessList& acl() {
    static AccessList list = *AccessList::from_capability(nlohmann::json::parse(kelo::assets::capabilities_json()));
    return list;
}

TEST(Grants, GrantsExactlyTheDefaultSets) {
    // An exact count, so adding or removing a grant in the capability data means changing this
    // number too.
    EXPECT_EQ(acl().allowed().size(), 133u);
    // Ascending key order, one local entry for the window "main" each.
    std::string prev;
    for (auto& [key, entries] : acl().allowed()) {
        // Strictly less also rules out duplicates, and the empty starting value means an empty
        // first key fails.
        EXPECT_LT(prev, key);
        prev = key;
        // Must stop the test on failure, since the lines below read entries[0].
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].local);
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(entries[0].webviews.empty());
    }
}

TEST(Grants, AdmissionTable) {
    struct Case {
        const char* name;
        Caller caller;
        bool admitted;
    };
    Caller main_local{"main", "main", true};
    // The last rows change one thing at a time from an admitted call. Another window is refused,
    // another second field still passes because the entries list no webviews, a caller that is not
    // local is refused, and "LOAD" shows that names are case-sensitive.
    Case cases[] = {
        {"plugin:store|load", main_local, true},
        {"plugin:updater|check", main_local, true},
        {"plugin:process|restart", main_local, true},
        {"plugin:dialog|open", main_local, true},
        {"plugin:dialog|message", main_local, true},
        {"plugin:event|listen", main_local, true},
        {"plugin:app|version", main_local, true},
        {"plugin:window|close", main_local, false},
        {"plugin:window|set_title", main_local, false},
        {"plugin:window|start_dragging", main_local, false},
        {"plugin:webview|set_webview_zoom", main_local, false},
        {"plugin:opener|open_path", main_local, false},
        {"plugin:fs|read_file", main_local, false},
        {"plugin:shell|execute", main_local, false},
        {"plugin:store|load", Caller{"other", "main", true}, false},
        {"plugin:store|load", Caller{"main", "anything", true}, true},
        {"plugin:store|load", Caller{"main", "main", false}, false},
        {"plugin:store|LOAD", main_local, false},
    };
    for (auto& c : cases) {
        auto r = acl().admit(c.name, c.caller);
        EXPECT_EQ(r.has_value(), c.admitted) << c.name << " from " << c.caller.window;
        // The error exists only on a refusal, so it is read only there.
        if (!r) {
            EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
        }
    }
}

TEST(Grants, ProgramCommandsPassOnlyForLocalPages) {
    EXPECT_TRUE(acl().admit_app_command("ping", Caller{"main", "main", true}));
    // Only the last field differs from the admitted call above, so the refusal comes from the page
    // not being local.
    auto r = acl().admit_app_command("ping", Caller{"main", "main", false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command ping not allowed by ACL");
}

TEST(Grants, OpenerScope) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Web, mail and telephone addresses pass; the program's own kelo scheme is refused here
    // although navigation to it inside the window is allowed.
    Case cases[] = {
        {"https://example.com/a", true}, {"http://example.com", true},     {"mailto:a@b.c", true},
        {"tel:+5511999999999", true},    {"file:///etc/passwd", false},    {"ftp://example.com/x", false},
        {"javascript:alert(1)", false},  {"kelo://app/index.html", false},
    };
    for (auto& c : cases) EXPECT_EQ(acl().opener_allows(c.url), c.allowed) << c.url;
}

TEST(Grants, WildcardMatch) {
    using kelo::fw::wildcard_match;
    EXPECT_TRUE(wildcard_match("main", "main"));
    // The pattern must cover the whole text, so a matching beginning is not enough.
    EXPECT_FALSE(wildcard_match("main", "main2"));
    // A star may match nothing at all.
    EXPECT_TRUE(wildcard_match("https://*", "https://"));
    // The first star takes "xx" and the second "yy", leaving the final "c" to match; without that
    // "c" the next case fails.
    EXPECT_TRUE(wildcard_match("a*b*c", "axxbyyc"));
    EXPECT_FALSE(wildcard_match("a*b*c", "axxbyy"));
    EXPECT_TRUE(wildcard_match("*", ""));
}

}  // namespace
