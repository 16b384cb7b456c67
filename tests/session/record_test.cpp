// The session record: its JSON form, the stored company list, the company
// builders of the current-user answers and the role rule.
#include <gtest/gtest.h>

#include "json/json.h"
#include "session/record.h"

namespace kelo::session {
namespace {

using nlohmann::json;

// Checks how a session record moves between its forms: ordered JSON going out, a stored document
// coming in, and companies built from membership documents or from parallel lists, with the role
// worked out last. Bad input is expected to end in defaults, an empty list or no company, not in
// an exception. Most company checks compare with acme(), where blocked is the one flag set, so a
// reader that mixes up the three flags fails. The tests share no state beyond this builder.
TenantSummary acme() { return {"u1", "Acme", "acme_db", "owner", false, true, false}; }

TEST(SessionRecord, JsonFormKeepsKeyOrderNullsAndLeavesOutUnrestrictedApps) {
    SessionInfo s{"bia", "acme_db", std::nullopt, std::nullopt, {acme()}, "owner", std::nullopt};
    // Comparing the dumped text, not parsed values, is what pins the key order. An absent user_id
    // or ui_theme is written as null, while an absent allowed_apps leaves no key at all.
    EXPECT_EQ(kelo::json::to_ordered(s).dump(),
              R"({"username":"bia","database":"acme_db","user_id":null,"ui_theme":null,)"
              R"("accessible_tenants":[{"id":"u1","name":"Acme","database_name":"acme_db","role":"owner",)"
              R"("suspended":false,"blocked":true,"archived":false}],"role":"owner"})");
    s.user_id = "id1";
    s.ui_theme = "dark";
    // Once set, the list appears as the last key, after role.
    s.allowed_apps = std::vector<std::string>{"crm", "erp"};
    EXPECT_EQ(kelo::json::to_ordered(s).dump(),
              R"({"username":"bia","database":"acme_db","user_id":"id1","ui_theme":"dark",)"
              R"("accessible_tenants":[{"id":"u1","name":"Acme","database_name":"acme_db","role":"owner",)"
              R"("suspended":false,"blocked":true,"archived":false}],"role":"owner","allowed_apps":["crm","erp"]})");
    // No record at all becomes the JSON value null, not an empty object.
    EXPECT_EQ(kelo::json::to_ordered(std::optional<SessionInfo>()).dump(), "null");
}

TEST(SessionRecord, StoredCompanyEntriesAreReadInBothForms) {
    struct Case {
        const char* stored;
        bool ok;
    } cases[] = {
        {R"({"id":"u1","name":"Acme","database_name":"acme_db","role":"owner","blocked":true})", true},
        {R"({"id":"u1","name":"Acme","database_name":"acme_db","role":"owner","suspended":null,"blocked":true,"x":1})",
         true},
        {R"(["u1","Acme","acme_db","owner",false,true])", true},
        {R"(["u1","Acme","acme_db","owner",null,true,null])", true},
        {R"({"id":"u1","name":"Acme","database_name":"acme_db"})", false},              // no role
        {R"({"id":1,"name":"Acme","database_name":"acme_db","role":"owner"})", false},  // id not a string
        {R"({"id":"u1","name":"Acme","database_name":"acme_db","role":"owner","archived":"no"})", false},
        {R"(["u1","Acme","acme_db"])", false},
        {R"(["u1","Acme","acme_db","owner",false,true,false,false])", false},
        {R"("u1")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each stored entry is tested alone in its list, so an empty result can only come from
        // that entry.
        json doc = {{"accessible_tenants", json::array({json::parse(c.stored)})}};
        auto s = session_from_document(doc);
        if (!c.ok) {
            // A rejected entry leaves an empty list; reading the document itself still succeeds.
            EXPECT_TRUE(s.accessible_tenants.empty());
            continue;
        }
        ASSERT_EQ(s.accessible_tenants.size(), 1u);
        // Each accepted row must equal acme(): a missing or null flag reads as false, the unknown
        // key x is ignored, and the array form may stop after six of its seven positions.
        EXPECT_EQ(s.accessible_tenants[0], acme());
    }
}

TEST(SessionRecord, OneBadCompanyDropsTheWholeStoredList) {
    // The first entry is valid and the second lacks a role. Skipping just the bad one would leave
    // a list of one, so the empty list shows that the entries stand or fall together.
    json doc = {{"accessible_tenants", json::array({json(write_tenant_summaries({acme()})[0]),
                                                    {{"id", "u2"}, {"name", "B"}, {"database_name", "b"}}})}};
    EXPECT_TRUE(session_from_document(doc).accessible_tenants.empty());
}

TEST(SessionRecord, MissingOrMistypedKeysReadAsDefaults) {
    auto s = session_from_document(json::object());
    EXPECT_EQ(s.username, "usuario");
    // The three bytes are the UTF-8 form of an em dash, the placeholder for an unknown database.
    EXPECT_EQ(s.database, "\xE2\x80\x94");
    EXPECT_EQ(s.user_id, std::nullopt);
    EXPECT_EQ(s.ui_theme, std::nullopt);
    EXPECT_TRUE(s.accessible_tenants.empty());
    EXPECT_EQ(s.role, "member");
    EXPECT_EQ(s.allowed_apps, std::nullopt);

    // A list with one wrong element is not cut down to its strings: ["a",2] reads as absent, like
    // null or a bare string.
    for (const char* apps : {"null", "[1,2]", R"(["a",2])", R"("crm")"}) {
        json doc = {{"allowed_apps", json::parse(apps)}, {"username", 7}, {"user_id", true}};
        auto t = session_from_document(doc);
        EXPECT_EQ(t.allowed_apps, std::nullopt) << apps;
        EXPECT_EQ(t.username, "usuario");
        EXPECT_EQ(t.user_id, std::nullopt);
    }
}

TEST(SessionRecord, WritingFetchedKeysDeletesAbsentValues) {
    json doc = {{"user_id", "old"}, {"ui_theme", "dark"}, {"allowed_apps", {"x"}}, {"username", "bia"}};
    SessionInfo s{"bia", "acme_db", std::nullopt, std::nullopt, {}, "member", std::nullopt};
    write_fetched_keys(doc, s);
    // Absent values are erased here, not written as null as in the JSON form. The record's
    // database is acme_db, yet no database key appears, so this function leaves that key out.
    EXPECT_EQ(doc, json::parse(R"({"accessible_tenants":[],"role":"member","username":"bia"})"));
}

TEST(SessionRecord, MembershipDocumentsBecomeCompanies) {
    struct Case {
        const char* doc;
        std::optional<TenantSummary> want;
    } cases[] = {
        {R"({"data_unit_name":"acme_db","name":"Acme","data_unit_id":"u1","role":"owner","blocked":true})", acme()},
        {R"({"data_unit_name":"acme_db","name":"","role":"Owner","suspended":"yes"})",
         TenantSummary{"", "acme_db", "acme_db", "member", false, false, false}},
        {R"({"data_unit_name":"","name":"Acme"})", std::nullopt},
        {R"({"name":"Acme","data_unit_id":"u1"})", std::nullopt},
    };
    // The second row takes each fallback: the empty name becomes the database name, "Owner" is not
    // the exact "owner" and becomes member, the text "yes" does not count as true, and the missing
    // id stays empty. Without a database name there is no company.
    for (const auto& c : cases) EXPECT_EQ(tenant_from_membership(json::parse(c.doc)), c.want) << c.doc;
}

TEST(SessionRecord, ParallelListsSkipRepeatsAndPositionsWithoutDatabase) {
    std::vector<TenantSummary> list;
    json ids = {"a", "b", "a"}, names = {"Alpha"}, dbs = {"alpha_db", "", "other_db"};
    append_tenants_from_lists(&ids, &names, &dbs, "owner", list);
    // Position 0 gives a/Alpha/alpha_db, position 1 has an empty database, and position 2 repeats
    // id a, which is skipped although its database differs.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (TenantSummary{"a", "Alpha", "alpha_db", "owner", false, false, false}));

    json more_ids = {"a", "c", 5}, more_dbs = {"alpha_db", "c_db", "x"};
    append_tenants_from_lists(&more_ids, nullptr, &more_dbs, "member", list);
    ASSERT_EQ(list.size(), 2u);
    // Against the list from the first call, a is a repeat and 5 is not a string, so only c is
    // added. With no names list, the id serves as the name.
    EXPECT_EQ(list[1], (TenantSummary{"c", "c", "c_db", "member", false, false, false}));
    // Without ids nothing can be added, whatever the other lists hold.
    append_tenants_from_lists(nullptr, &names, &dbs, "member", list);
    EXPECT_EQ(list.size(), 2u);
}

TEST(SessionRecord, RoleFollowsRootFlagAndCompanyList) {
    TenantSummary member_of_acme{"u2", "Acme", "acme_db", "member", false, false, false};
    // Pairs with the empty database in the last case: two empty names must not count as a match
    // and make the user an owner.
    TenantSummary empty_db_owner{"u3", "X", "", "owner", false, false, false};
    TenantSummary capital_owner{"u4", "Acme", "acme_db", "Owner", false, false, false};
    struct Case {
        bool root;
        const char* db;
        std::vector<TenantSummary> tenants;
        const char* want;
    } cases[] = {
        {true, "acme_db", {}, "root"},
        {false, "acme_db", {member_of_acme, acme()}, "owner"},
        {false, "acme_db", {member_of_acme}, "member"},
        {false, "acme_db", {capital_owner}, "member"},
        {false, "", {empty_db_owner}, "member"},
    };
    for (const auto& c : cases) {
        SessionInfo s{"u", c.db, {}, {}, c.tenants, "member", {}};
        bool changed = refresh_role(s, c.root);
        EXPECT_EQ(s.role, c.want);
        // Each record starts as member, so refresh_role must return true exactly for the root and
        // owner rows.
        EXPECT_EQ(changed, std::string(c.want) != "member");
    }
}

}  // namespace
}  // namespace kelo::session
