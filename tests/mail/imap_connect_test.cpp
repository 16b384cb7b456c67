// Opening an account's IMAP session: the three security modes and the
// password and XOAUTH2 logins against a real Dovecot, the folder list with
// roles and unread counts, and the failures of each step against a scripted
// server, each with the text the user sees.
#include <gtest/gtest.h>

#include "fakes/dovecot_suite.h"
#include "fakes/imap_script_server.h"
#include "fakes/scoped_env.h"
#include "fakes/tls_ca.h"
#include "mail/connections/imap_connect.h"
#include "mail/mailbox/folders.h"
#include "test_account.h"

using namespace kelo::mail;
using kelo::model::MailAccount;
using kelo::model::MailAuth;
using kelo::model::MailSecurity;
using kelo::test::DovecotServer;
using kelo::test::loopback_account;
using kelo::test::soon;

namespace {

// The test account under another name of this machine than 127.0.0.1.
MailAccount account_on_host(std::string host, int port, MailSecurity security) {
    auto a = loopback_account(port, security);
    a.imap.host = std::move(host);
    return a;
}

using MailDovecot = kelo::test::DovecotSuite;

// Besides the three security modes, the table varies the spelling of the host. " LocalHost " has
// spaces and capitals and must still pass the local-only rule for plain connections, so that rule
// has to trim and ignore case before comparing.
TEST_F(MailDovecot, PasswordLoginInEveryMode) {
    const PasswordLogin login{DovecotServer::kPassword};
    const std::tuple<std::string, int, MailSecurity, bool> cases[] = {
        {"127.0.0.1", server_->imaps_port(), MailSecurity::tls, true},
        {"localhost", server_->imap_port(), MailSecurity::start_tls, true},
        {" LocalHost ", server_->imap_port(), MailSecurity::plain, false},
    };
    for (const auto& [host, port, security, tls] : cases) {
        SCOPED_TRACE(host);
        auto account = account_on_host(host, port, security);
        auto s = connect_imap(account, login);
        ASSERT_TRUE(s) << s.error().message;
        // The last column is what the session itself reports. The start_tls row begins on the
        // plain IMAP port, so true there proves the upgrade took place rather than a quiet fall
        // back to clear text.
        EXPECT_EQ((*s)->is_tls(), tls);
    }
    // A wrong password has its own kind, LoginRejected, and the server's own words go in
    // parentheses at the end of the message.
    auto wrong = connect_imap(loopback_account(server_->imaps_port(), MailSecurity::tls), PasswordLogin{"x"});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, MailErrorKind::LoginRejected);
    EXPECT_EQ(wrong.error().message, "IMAP (entrada): usuário ou senha recusados (Authentication failed).");
    // Here a TLS handshake is started on the port that speaks plain IMAP, so it fails before any
    // login. Only the start of the message is compared, because the detail in parentheses comes
    // from the TLS failure itself.
    auto tls_on_plain = connect_imap(loopback_account(server_->imap_port(), MailSecurity::tls), login);
    ASSERT_FALSE(tls_on_plain);
    EXPECT_TRUE(
        tls_on_plain.error().message.starts_with("IMAP (entrada): falha na conexão segura (TLS) com 127.0.0.1 ("))
        << tls_on_plain.error().message;
}

TEST_F(MailDovecot, OauthLoginIsRetriedOnceWithAFreshToken) {
    auto account = loopback_account(server_->imaps_port(), MailSecurity::tls);
    account.auth = MailAuth::oauth_google;
    std::vector<bool> asked;
    // The first field says whether the source yields a password. The callback hands out the stale
    // token "velho" unless it is forced, so the first login is refused and only a second call with
    // force = true can succeed. The calls are recorded in asked, which must end as {false, true}:
    // a third entry would mean a further retry, a first true a needless refresh.
    LoginSource source{false, [&](bool force) -> std::expected<MailLogin, MailError> {
                           asked.push_back(force);
                           return XOAuth2Login{"ana", force ? kGoodToken : "velho"};
                       }};
    auto s = connect_imap_for_account(account, source);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));

    // A password source is never retried.
    asked.clear();
    LoginSource password{true, [&](bool force) -> std::expected<MailLogin, MailError> {
                             asked.push_back(force);
                             return PasswordLogin{"errada"};
                         }};
    auto p = connect_imap_for_account(loopback_account(server_->imaps_port(), MailSecurity::tls), password);
    ASSERT_FALSE(p);
    // The refused password must leave exactly one call, since asking again would only send the
    // same wrong password to the server.
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(MailDovecot, FolderListWithRolesAndUnread) {
    auto s = connect_imap(loopback_account(server_->imaps_port(), MailSecurity::tls),
                          PasswordLogin{DovecotServer::kPassword});
    ASSERT_TRUE(s);
    // The folder is created under its wire name in IMAP's modified UTF-7, where "&APM-" stands for
    // "ó". The list checked below must give back the decoded "Relatórios".
    kelo::net::imap::Command create("CREATE");
    create.string("Relat&APM-rios");
    ASSERT_TRUE((*s)->run(create, soon()));
    // The message is dropped straight into the new folder and never read, which is what makes its
    // unread count 1 at the end of the test.
    server_->drop_message("Subject: um\r\n\r\nx\r\n", "Relat&APM-rios");
    auto folders = list_remote_folders(**s, true, soon());
    ASSERT_TRUE(folders) << folders.error().message;
    std::vector<std::pair<std::string, kelo::model::MailFolderRole>> got;
    for (const auto& f : *folders) got.emplace_back(f.path, f.role);
    using R = kelo::model::MailFolderRole;
    // Vectors are compared, so the order counts too: INBOX first, then the folders with a role,
    // and the one without a role last. The unread check below relies on this when it takes back().
    EXPECT_EQ(got, (std::vector<std::pair<std::string, R>>{{"INBOX", R::inbox},
                                                           {"Drafts", R::drafts},
                                                           {"Sent", R::sent},
                                                           {"Archive", R::archive},
                                                           {"Junk", R::junk},
                                                           {"Trash", R::trash},
                                                           {"Relatórios", R::other}}));
    EXPECT_EQ(folders->back().unread, 1u);
}

TEST(MailConnect, PlainOnlyToThisMachine) {
    for (const char* host : {"127.0.0.2", "192.168.0.10", "mail.exemplo.com.br", "localhost.exemplo.com"}) {
        auto s = connect_imap(account_on_host(host, 143, MailSecurity::plain), PasswordLogin{"x"});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "IMAP (entrada): conexão sem TLS só é permitida com localhost.") << host;
        EXPECT_EQ(s.error().kind, MailErrorKind::Other);
    }
}

TEST(MailConnect, FailuresOfEachStepAgainstAScriptedServer) {
    kelo::test::ScopedEnv env;
    env.set("SSL_CERT_FILE", kelo::test::shared_test_ca().ca_file);
    // Gives the text before the first space, so "A1 STARTTLS" yields "A1", and an empty string
    // when no line arrived. A client matches a reply to its command by this tag, so the scripts
    // must echo whatever tag the client chose.
    auto tag_of = [](const std::optional<std::string>& line) { return line ? line->substr(0, line->find(' ')) : ""; };
    struct Case {
        const char* name;
        MailSecurity security;
        kelo::test::ImapScript script;
        // Compared as a prefix, so a case may stop where variable detail begins, as "another
        // protocol" does after its opening parenthesis.
        std::string message;
        MailErrorKind kind;
    };
    // The cases follow the order of the connection: greeting, STARTTLS, login. A BYE greeting is
    // still valid IMAP, so it passes the greeting step and shows up only at the login, as a lost
    // connection instead of a wrong protocol.
    const Case cases[] = {
        {"closed at once", MailSecurity::plain, [](auto& c) { c.close(); },
         "IMAP (entrada): o servidor localhost fechou a conexão logo ao conectar.", MailErrorKind::Other},
        {"another protocol", MailSecurity::plain, [](auto& c) { c.send("220 smtp ready\r\n"); },
         "IMAP (entrada): o servidor localhost não respondeu como IMAP (", MailErrorKind::Other},
        {"BYE greeting fails at the login", MailSecurity::plain, [](auto& c) { c.send("* BYE busy\r\n"); },
         "IMAP (entrada): a conexão caiu.", MailErrorKind::Connection},
        {"STARTTLS refused", MailSecurity::start_tls,
         [&](auto& c) {
             c.send("* OK hi\r\n");
             // The bracketed response code is dropped from what the user sees: "NO
             // [PRIVACYREQUIRED] no tls" becomes "NO no tls".
             c.send(tag_of(c.read_line()) + " NO [PRIVACYREQUIRED] no tls\r\n");
         },
         "IMAP (entrada): falha na conexão segura (TLS) com localhost (STARTTLS recusado: NO no tls). Confira a porta "
         "e o tipo de segurança.",
         MailErrorKind::Other},
        {"bytes after the STARTTLS OK", MailSecurity::start_tls,
         [&](auto& c) {
             c.send("* OK hi\r\n");
             // Both lines go out in one send, so the extra one arrives in clear text before the
             // handshake. The client has to give up here, because bytes left in its buffer could
             // later be taken for replies received over TLS.
             c.send(tag_of(c.read_line()) + " OK go\r\n* OK injected\r\n");
         },
         "IMAP (entrada): falha na conexão segura (TLS) com localhost (STARTTLS recusado: o servidor enviou dados "
         "antes do início do TLS).",
         MailErrorKind::Other},
        {"XOAUTH2 error challenge then NO", MailSecurity::plain,
         [&](auto& c) {
             c.send("* OK hi\r\n");
             auto l = c.read_line();
             // In XOAUTH2 a failed login first gets a "+" line with error details, and the client
             // must answer it with an empty line before the server sends the final NO. The script
             // sends that NO only if the answer really is empty; otherwise BAD follows and the
             // expected message does not match. The tag comes from the first line, as the empty
             // one has none.
             c.send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
             auto empty = c.read_line();
             c.send(tag_of(l) + (empty && empty->empty() ? " NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"
                                                         : " BAD not empty\r\n"));
         },
         "IMAP (entrada): o Google recusou o acesso (Invalid credentials).", MailErrorKind::LoginRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::ImapScriptServer server(c.script);
        auto account = account_on_host("localhost", server.port(), c.security);
        MailLogin login = PasswordLogin{"segredo"};
        // The login is chosen by the case's name, so a new case that needs a token must have a
        // name starting with "XOAUTH2".
        if (std::string_view(c.name).starts_with("XOAUTH2")) {
            account.auth = MailAuth::oauth_google;
            login = XOAuth2Login{"ana", "token-secreto"};
        }
        auto s = connect_imap(account, login);
        ASSERT_FALSE(s);
        EXPECT_TRUE(s.error().message.starts_with(c.message)) << s.error().message;
        EXPECT_EQ(s.error().kind, c.kind);
        // Neither secret may show up in the text, whichever login the case used.
        EXPECT_EQ(s.error().message.find("segredo"), std::string::npos);
        EXPECT_EQ(s.error().message.find("token-secreto"), std::string::npos);
    }
}

TEST(MailConnect, SilentServerRunsOutOfTimeAndLoginInputIsChecked) {
    // The script sends nothing and waits up to 30 s, well past the client's limit of 1 s, so it is
    // the client that gives up first.
    kelo::test::ImapScriptServer silent([](auto& c) { c.wait_for_close(std::chrono::seconds(30)); });
    auto account = account_on_host("localhost", silent.port(), MailSecurity::plain);
    auto s = connect_imap(account, PasswordLogin{"x"}, nullptr, std::chrono::seconds(1));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "IMAP (entrada): o servidor localhost não respondeu em 1 s.");
    EXPECT_EQ(s.error().kind, MailErrorKind::Connection);

    // This server greets and then never answers. A login that was really sent would therefore not
    // come back as Protocol, so that kind shows the input was refused before sending.
    kelo::test::ImapScriptServer greeter([](auto& c) {
        c.send("* OK hi\r\n");
        c.wait_for_close();
    });
    auto g = account_on_host("localhost", greeter.port(), MailSecurity::plain);
    // The line break in the password would end the LOGIN command and turn "A LOGOUT" into a second
    // one. In XOAUTH2 the byte 0x01 separates the fields, so it can't be part of a user name.
    for (MailLogin bad : {MailLogin{PasswordLogin{"linha\r\nA LOGOUT"}}, MailLogin{XOAuth2Login{"ana\x01", "t"}},
                          MailLogin{XOAuth2Login{"ana", "t\n"}}}) {
        auto r = connect_imap(g, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, MailErrorKind::Protocol);
        EXPECT_EQ(r.error().message.find("LOGOUT"), std::string::npos);
    }
    // Counted before base64: "ana" and "tok" are 3 bytes each, and the fixed 20 are "user=" (5),
    // "auth=Bearer " (12) and three 0x01 separators.
    EXPECT_EQ(xoauth2_initial_response("ana", "tok").size(), 3 + 3 + 20u);
}

}  // namespace
