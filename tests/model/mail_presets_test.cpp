// Known providers, MX classification and the small helpers of the mail model.
#include "model/mail_presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kelo::model;

// The tests feed literal addresses, host names and tenants to the mail helpers and compare the
// answers with tables of expected values. Two routes lead to a provider: the domain of an address
// picks a preset with its servers, and a list of MX hosts is classified by suffix. Several helpers
// tidy their input by trimming and lower-casing before an exact comparison, so many rows probe
// where that tidying stops. This first test goes through the known domains and checks the ports,
// security and password flag that follow from the preset's name.
TEST(MailPresets, EveryDomainGivesItsPreset) {
    struct Case {
        const char* domain;
        const char* preset;
    };
    const Case cases[] = {
        {"gmail.com", "Gmail"},
        {"googlemail.com", "Gmail"},
        {"outlook.com", "Outlook.com"},
        {"hotmail.com", "Outlook.com"},
        {"live.com", "Outlook.com"},
        {"msn.com", "Outlook.com"},
        {"outlook.com.br", "Outlook.com"},
        {"hotmail.com.br", "Outlook.com"},
        {"yahoo.com", "Yahoo"},
        {"yahoo.com.br", "Yahoo"},
        {"icloud.com", "iCloud"},
        {"me.com", "iCloud"},
        {"mac.com", "iCloud"},
        {"uol.com.br", "UOL"},
        {"zoho.com", "Zoho"},
        {"zohomail.com", "Zoho"},
    };
    for (const auto& c : cases) {
        auto p = detect_mail_preset(std::string("ana@") + c.domain);
        // Fatal, because the lines below read the preset; the domain in the message tells which
        // row failed.
        ASSERT_TRUE(p) << c.domain;
        EXPECT_EQ(p->name, c.preset) << c.domain;
        EXPECT_EQ(p->imap.port, 993) << c.domain;
        EXPECT_EQ(p->imap.security, MailSecurity::tls) << c.domain;
        // Two presets submit on port 587 and start TLS after connecting; the rest use 465 with TLS
        // from the start. For hotmail.com the name is Outlook.com, so 587 and start_tls are
        // expected, while uol.com.br expects 465 and tls.
        bool submission = p->name == "Outlook.com" || p->name == "iCloud";
        EXPECT_EQ(p->smtp.port, submission ? 587 : 465) << c.domain;
        EXPECT_EQ(p->smtp.security, submission ? MailSecurity::start_tls : MailSecurity::tls) << c.domain;
        // The flag is expected to be false for Outlook.com, UOL and Zoho.
        EXPECT_EQ(p->app_password, p->name == "Gmail" || p->name == "Yahoo" || p->name == "iCloud") << c.domain;
        EXPECT_FALSE(p->imap.host.empty());
        EXPECT_FALSE(p->smtp.host.empty());
    }
}

TEST(MailPresets, DomainMatching) {
    struct Case {
        std::string email;
        std::optional<std::string> preset;
    };
    const Case cases[] = {
        {"ana.gmail.com", std::nullopt},
        {"a@b@gmail.com", "Gmail"},
        {"gmail.com@uol.com.br", "UOL"},
        {"@gmail.com", "Gmail"},
        {"x y z@GMAIL.Com", "Gmail"},
        {"ana@  Gmail.COM\t", "Gmail"},
        {"ana@\xC2\xA0gmail.com\xE2\x80\x83", "Gmail"},  // no-break space, em space
        {"ana@gm ail.com", std::nullopt},
        {"ana@gmail.com.", std::nullopt},
        {"ana@mail.gmail.com", std::nullopt},
        {"ana@gmail.co", std::nullopt},
        {"ana@empresa.com.br", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = detect_mail_preset(c.email);
        // The preset is reduced to its name, or to nullopt when there is none, so that found and
        // not found share one comparison.
        EXPECT_EQ(p ? std::optional<std::string>(p->name) : std::nullopt, c.preset) << c.email;
    }
}

TEST(MailPresets, ServerPairs) {
    EXPECT_EQ(gmail_preset(),
              (MailServerPair{{"imap.gmail.com", 993, MailSecurity::tls}, {"smtp.gmail.com", 465, MailSecurity::tls}}));
    EXPECT_EQ(office365_preset(), (MailServerPair{{"outlook.office365.com", 993, MailSecurity::tls},
                                                  {"smtp.office365.com", 587, MailSecurity::start_tls}}));
    auto outlook = detect_mail_preset("a@hotmail.com");
    ASSERT_TRUE(outlook);
    // The preset's two servers are put into a pair so that one == covers host, port and security
    // of both. It ties the preset to office365_preset(): changing one alone fails.
    EXPECT_EQ((MailServerPair{outlook->imap, outlook->smtp}), office365_preset());
    auto gmail = detect_mail_preset("a@gmail.com");
    ASSERT_TRUE(gmail);
    EXPECT_EQ((MailServerPair{gmail->imap, gmail->smtp}), gmail_preset());
    // Without a security argument the entry is tls, whatever the port.
    EXPECT_EQ(server_entry("mail.x", 2525), (MailServer{"mail.x", 2525, MailSecurity::tls}));
}

TEST(MxClassification, Hosts) {
    using P = std::optional<MailOAuthProvider>;
    const auto ms = MailOAuthProvider::microsoft;
    const auto g = MailOAuthProvider::google;
    struct Case {
        std::vector<std::string> hosts;
        P expected;
    };
    // Microsoft wins over Google in either order, so the first host does not decide. Unrelated
    // hosts are passed over: mx.uol.com.br followed by a Google host still gives google. A suffix
    // matches at a label boundary, which is why xmail.protection.outlook.com and notgoogle.com
    // give nothing.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"empresa-com-br.mail.protection.outlook.com"}, ms},
        {{"hotmail-com.olc.protection.outlook.com."}, ms},
        {{"  EMPRESA.MAIL.PROTECTION.OUTLOOK.COM.. "}, ms},
        {{"mail.protection.outlook.com"}, ms},  // the suffix's own domain
        {{"xmail.protection.outlook.com"}, std::nullopt},
        {{"protection.outlook.com"}, std::nullopt},
        {{"aspmx.l.google.com"}, g},
        {{"ALT1.ASPMX.L.GOOGLE.COM."}, g},
        {{"aspmx2.googlemail.com"}, g},
        {{"google.com"}, g},
        {{"notgoogle.com"}, std::nullopt},
        {{"aspmx.l.google.com", "x.mail.protection.outlook.com"}, ms},
        {{"x.mail.protection.outlook.com", "aspmx.l.google.com"}, ms},
        {{"mx.uol.com.br", "aspmx.l.google.com"}, g},
        {{"mx1.empresa.com.br", "mx2.empresa.com.br"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The message guards the row without hosts, since indexing an empty vector is undefined.
        EXPECT_EQ(classify_mx_hosts(c.hosts), c.expected) << (c.hosts.empty() ? "(none)" : c.hosts[0]);
    }
}

TEST(MxClassification, NormaliseAndMatch) {
    // The last host is written as separate literals because a hex escape takes in every hex digit
    // after it: "\x82" directly followed by "E" would be read as one longer escape.
    std::vector<std::string> hosts{" A.B.", "C..", "d",
                                   "\xE2\x80\x82"
                                   "E.f\xE2\x80\x82"};
    // Blanks at the ends go first, then the final dots, however many: "C.." becomes "c". Dots
    // inside a name stay, and so does the order of the hosts.
    EXPECT_EQ(normalize_hosts(hosts), (std::vector<std::string>{"a.b", "c", "d", "e.f"}));
    // The leading dot marks the boundary. "a.b.com" ends with ".b.com" and "b.com" is the suffix's
    // own domain, but "ab.com" has no dot before the "b" and fails.
    std::vector<std::string_view> suffixes{".b.com"};
    EXPECT_TRUE(host_matches_suffix(std::vector<std::string>{"b.com"}, suffixes));
    EXPECT_TRUE(host_matches_suffix(std::vector<std::string>{"x", "a.b.com"}, suffixes));
    EXPECT_FALSE(host_matches_suffix(std::vector<std::string>{"ab.com"}, suffixes));
    EXPECT_FALSE(host_matches_suffix(std::vector<std::string>{}, suffixes));
}

TEST(MailHelpers, LoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},        {"  LocalHost \n", true}, {"127.0.0.1", true},   {"::1", true},
        {"127.0.0.2", false},       {"[::1]", false},         {"localhost.", false}, {"", false},
        {"0:0:0:0:0:0:0:1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(MailHelpers, DisplayAddress) {
    struct Case {
        MailAddress address;
        const char* shown;
    };
    const Case cases[] = {
        {{"Ana Souza", "ana@x.com"}, "Ana Souza <ana@x.com>"},
        {{"  Ana  ", " ana@x.com "}, "Ana <ana@x.com>"},
        {{"", "ana@x.com"}, "ana@x.com"},
        {{"   ", "ana@x.com"}, "ana@x.com"},
        {{"ANA@X.COM", "ana@x.com"}, "ana@x.com"},
        {{"\xC2\xA0"
          "ana@x.com",
          "ana@x.com"},
         "ana@x.com"},
        {{"ana@x.co", "ana@x.com"}, "ana@x.co <ana@x.com>"},
        {{"Ção", "c@x"}, "Ção <c@x>"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_display_address(c.address), c.shown) << c.address.name;
}

// role_name accepts this type made for the test, so it can rely on nothing beyond these two
// members.
struct Tenant {
    std::string database_name;
    std::string role;
};

TEST(MailHelpers, RoleName) {
    struct Case {
        bool root;
        std::string database;
        std::vector<Tenant> tenants;
        std::string_view role;
    };
    // Root wins before any tenant is looked at. Otherwise an owner row for the current database is
    // needed, and a member row ahead of it does not hide it. An empty database is "member" even if
    // a tenant with an empty name has an owner, and both the database name and the role are
    // compared with case.
    const Case cases[] = {
        {true, "", {}, "root"},
        {true, "db1", {{"db1", "member"}}, "root"},
        {false, "", {{"", "owner"}}, "member"},
        {false, "db1", {{"db1", "owner"}}, "owner"},
        {false, "db1", {{"db1", "Owner"}}, "member"},
        {false, "db1", {{"db1", "member"}, {"db1", "owner"}}, "owner"},
        {false, "db1", {{"db2", "owner"}}, "member"},
        {false, "db1", {{"DB1", "owner"}}, "member"},
        {false, "db1", {}, "member"},
    };
    for (const auto& c : cases) EXPECT_EQ(role_name(c.root, c.database, c.tenants), c.role) << c.database;
}

}  // namespace
