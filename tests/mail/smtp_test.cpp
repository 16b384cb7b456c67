/*
 * Runs the account test and the sending of a message against a local SMTP sink, and checks both
 * what the sink received and the error texts shown to the user. Each test points an account from
 * the fixture at its sink's port; a sink lives for one block or loop turn, so what it received
 * belongs to that scenario. The fixture puts the test CA in place before a test body connects. The
 * tests go through the account-level calls, apart from the time-limit test, which builds the
 * transport first so that it can shorten the limit before sending.
 */
#include "mail/connections/smtp.h"

#include <gtest/gtest.h>

#include "fakes/scoped_env.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"

namespace kelo::mail {
namespace {

class Smtp : public ::testing::Test {
protected:
    // Being a fixture member, this is set before the test body opens a TLS connection and stays
    // for as long as the fixture lives.
    test::ScopedEnv trust_{"CURL_CA_BUNDLE", test::shared_test_ca().ca_file.c_str()};

    static model::MailAccount account(int port, model::MailSecurity security, std::string host = "127.0.0.1") {
        model::MailAccount a;
        a.id = "conta-1";
        a.email = "ana@exemplo.com.br";
        a.display_name = "Ana";
        a.username = test::SmtpSink::kUser;
        a.smtp = {std::move(host), static_cast<std::uint16_t>(port), security};
        return a;
    }

    // The Bcc recipient must reach the envelope but not the headers. The body holds a line with a
    // lone dot, which in SMTP ends the message data unless the sender doubles it. The email of the
    // account built here has to match the envelope sender that the send test expects.
    static OutgoingMessage message() {
        model::OutgoingMail m;
        m.to = {{"Bruno", "bruno@cliente.com"}};
        m.bcc = {{"", "oculto@cliente.com"}};
        m.subject = "Teste de envio";
        m.body = "Olá!\n.\nlinha com ponto";
        model::MailAccount a;
        a.display_name = "Ana";
        a.email = "ana@exemplo.com.br";
        return *build_outgoing_message(a, m, {});
    }

    const PasswordLogin good_password{test::SmtpSink::kPassword};
};

TEST_F(Smtp, SendsOverTlsAndStartTls) {
    struct Case {
        const char* mode;
        model::MailSecurity security;
        MailLogin login;
    } cases[] = {
        {"tls", model::MailSecurity::tls, PasswordLogin{test::SmtpSink::kPassword}},
        {"starttls", model::MailSecurity::start_tls, PasswordLogin{test::SmtpSink::kPassword}},
        {"starttls", model::MailSecurity::start_tls, XOAuth2Login{test::SmtpSink::kUser, test::SmtpSink::kToken}},
    };
    for (const auto& c : cases) {
        // A fresh sink for each case keeps the count of received messages to that case.
        test::SmtpSink sink(test::smtp_sink_script(), {.mode = c.mode});
        auto a = account(sink.port(), c.security);
        auto tested = test_smtp_account(a, c.login);
        ASSERT_TRUE(tested) << c.mode << ": " << tested.error().message;
        auto sent = send_via_smtp(a, c.login, message());
        ASSERT_TRUE(sent) << c.mode << ": " << sent.error().message;
        // One message after both an account test and a send shows that the account test delivers
        // nothing.
        auto got = sink.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].from, "ana@exemplo.com.br");
        // The envelope lists To first, then Bcc; the next check makes sure that the hidden address
        // is nowhere in the transmitted text.
        EXPECT_EQ(got[0].to, (std::vector<std::string>{"bruno@cliente.com", "oculto@cliente.com"}));
        EXPECT_EQ(got[0].data.find("oculto"), std::string::npos);
        EXPECT_NE(got[0].data.find("Subject: Teste de envio"), std::string::npos);
    }
}

TEST_F(Smtp, FailuresAndTheirTexts) {
    {
        test::SmtpSink sink(test::smtp_sink_script(), {.mode = "tls"});
        auto wrong = send_via_smtp(account(sink.port(), model::MailSecurity::tls), PasswordLogin{"errada"}, message());
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().kind, MailErrorKind::LoginRejected);
        // A token other than the sink's own must end in the same error kind as a wrong password.
        auto token = test_smtp_account(account(sink.port(), model::MailSecurity::tls),
                                       XOAuth2Login{test::SmtpSink::kUser, "vencido"});
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().kind, MailErrorKind::LoginRejected);
        // Implicit TLS is spoken on whatever port is set, and a plain server there fails as TLS.
        test::SmtpSink plain(test::smtp_sink_script(), {.mode = "starttls"});
        auto tls_on_plain = test_smtp_account(account(plain.port(), model::MailSecurity::tls), good_password);
        ASSERT_FALSE(tls_on_plain);
        EXPECT_TRUE(
            tls_on_plain.error().message.starts_with("SMTP (saída): falha na conexão segura (TLS) com 127.0.0.1"))
            << tls_on_plain.error().message;
    }
    {
        // Just the To recipient is on the reject list, yet the whole send fails: the Bcc recipient
        // gets no copy either.
        test::SmtpSink sink(test::smtp_sink_script(), {.mode = "starttls", .reject_rcpt = {"bruno@cliente.com"}});
        auto rejected = send_via_smtp(account(sink.port(), model::MailSecurity::start_tls), good_password, message());
        ASSERT_FALSE(rejected);
        EXPECT_EQ(rejected.error().message,
                  "SMTP (saída): o servidor recusou a mensagem (550 5.1.1 <bruno@cliente.com>: usuario desconhecido).");
        EXPECT_TRUE(sink.received().empty());
    }
    {
        // A 454 to STARTTLS is a TLS failure, not a refused login.
        test::SmtpSink sink(test::smtp_sink_script(), {.mode = "starttls", .starttls_454 = true});
        auto refused = test_smtp_account(account(sink.port(), model::MailSecurity::start_tls), good_password);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().kind, MailErrorKind::LoginRejected);
        EXPECT_TRUE(refused.error().message.find("TLS") != std::string::npos) << refused.error().message;
    }
    int closed_port = 0;
    {
        // This sink is created for its port number and destroyed at the end of the block, so
        // nothing listens there when the account test connects.
        test::SmtpSink gone(test::smtp_sink_script(), {.mode = "tls"});
        closed_port = gone.port();
    }
    auto refused = test_smtp_account(account(closed_port, model::MailSecurity::tls), good_password);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "SMTP (saída): o servidor 127.0.0.1:" + std::to_string(closed_port) +
                                           " recusou a conexão (porta certa?).");
}

TEST_F(Smtp, PlainOnlyToThisMachine) {
    test::SmtpSink sink(test::smtp_sink_script(), {.mode = "plain"});
    // Capital letters and a trailing space still count as localhost, so this send goes through
    // without TLS.
    EXPECT_TRUE(
        send_via_smtp(account(sink.port(), model::MailSecurity::plain, "LocalHost "), good_password, message()));
    auto away =
        send_via_smtp(account(sink.port(), model::MailSecurity::plain, "smtp.exemplo.com"), good_password, message());
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().message, "SMTP (saída): conexão sem TLS só é permitida com localhost.");
    // The one message is from the localhost send; the refused send added none.
    EXPECT_EQ(sink.received().size(), 1u);
}

// The account test logs in whenever the account has a login, as a send
// does: without TLS, a submission server that offers AUTH only after
// STARTTLS offers no way to log in, and its sends are refused.
TEST_F(Smtp, AccountTestLogsInAsASendDoes) {
    const std::string no_login =
        "SMTP (saída): o servidor 127.0.0.1 não oferece login por senha nesta porta (tente STARTTLS na 587 ou TLS na "
        "465).";
    struct Case {
        const char* mode;
        MailLogin login;
        std::optional<std::string> failure;  // how the test's text begins; none: the test passes
    } cases[] = {
        {"plain", PasswordLogin{test::SmtpSink::kPassword}, std::nullopt},
        {"plain", PasswordLogin{"errada"}, "SMTP (saída): usuário ou senha recusados"},
        {"starttls", PasswordLogin{test::SmtpSink::kPassword}, no_login},
        {"starttls", XOAuth2Login{test::SmtpSink::kUser, test::SmtpSink::kToken}, no_login},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + (c.failure ? ": " + *c.failure : std::string()));
        test::SmtpSink sink(test::smtp_sink_script(), {.mode = c.mode});
        auto a = account(sink.port(), model::MailSecurity::plain);
        auto tested = test_smtp_account(a, c.login);
        if (!c.failure) {
            EXPECT_TRUE(tested) << tested.error().message;
            continue;
        }
        ASSERT_FALSE(tested);
        EXPECT_TRUE(tested.error().message.starts_with(*c.failure)) << tested.error().message;
        // A failed account test has to foretell the send: the same account and login are refused
        // there too, and no message arrives.
        EXPECT_FALSE(send_via_smtp(a, c.login, message()));
        EXPECT_TRUE(sink.received().empty());
    }
}

TEST_F(Smtp, SlowServerRunsIntoTheLimit) {
    test::SmtpSink sink(test::smtp_sink_script(), {.mode = "tls", .slow_data = 3});
    auto t = build_smtp_transport(account(sink.port(), model::MailSecurity::tls), good_password);
    ASSERT_TRUE(t);
    // The limit must be changed before smtp_send is given the options; 1200 ms then run out while
    // the sink is slow to take the message.
    t->options.total = std::chrono::milliseconds(1200);
    auto m = message();
    auto sent = net::smtp_send(t->server, t->login, m.sender, m.recipients, m.bytes, t->options);
    ASSERT_FALSE(sent);
    // The network layer's kind is checked first, then the text that smtp_error_text makes of it,
    // which here names the host without its port.
    EXPECT_EQ(sent.error().kind, net::SmtpError::Kind::Timeout);
    EXPECT_EQ(smtp_error_text(account(sink.port(), model::MailSecurity::tls), sent.error()).message,
              "SMTP (saída): o servidor 127.0.0.1 não respondeu a tempo.");
}

}  // namespace
}  // namespace kelo::mail
