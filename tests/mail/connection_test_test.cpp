/*
 * Checks that testing an account's connection gives separate results for incoming and outgoing
 * mail. The fixture points curl at the test CA and builds an account from the shared Dovecot
 * server's IMAP port and an SMTP port chosen by each step. The steps go from both sides working,
 * to a wrong password, to an SMTP server that is gone.
 */
#include "mail/accounts/connection_test.h"

#include <gtest/gtest.h>

#include "fakes/dovecot_suite.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"

namespace kelo::mail {
namespace {

class ConnectionTest : public test::DovecotSuite {
protected:
    // A fixture member, so the variable stays set for the whole test body.
    test::ScopedEnv curl_trust_{"CURL_CA_BUNDLE", test::shared_test_ca().ca_file.c_str()};

    static model::MailAccount account(int smtp_port) {
        model::MailAccount a;
        a.id = "conta-1";
        a.email = "ana@exemplo.com.br";
        a.username = test::DovecotServer::kUser;
        a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server_->imaps_port()), model::MailSecurity::tls};
        a.smtp = {"127.0.0.1", static_cast<std::uint16_t>(smtp_port), model::MailSecurity::tls};
        return a;
    }
};

TEST_F(ConnectionTest, BothSidesAnswerOnTheirOwn) {
    test::SmtpSink sink(test::smtp_sink_script(), {.mode = "tls", .password = test::DovecotServer::kPassword});
    auto good = join_connection_tests(account(sink.port()), PasswordCredential{test::DovecotServer::kPassword});
    EXPECT_TRUE(good.incoming) << good.incoming.error().message;
    EXPECT_TRUE(good.outgoing) << good.outgoing.error().message;

    // A wrong password fails both at once, without a retry; a dead outgoing
    // server fails only its own side.
    auto wrong = join_connection_tests(account(sink.port()), PasswordCredential{"errada"});
    ASSERT_FALSE(wrong.incoming);
    EXPECT_EQ(wrong.incoming.error().kind, MailErrorKind::LoginRejected);
    ASSERT_FALSE(wrong.outgoing);
    EXPECT_EQ(wrong.outgoing.error().kind, MailErrorKind::LoginRejected);

    int gone_port = 0;
    {
        // Destroyed at the end of the block, leaving a port that was just in use and now refuses
        // connections.
        test::SmtpSink gone(test::smtp_sink_script(), {.mode = "tls"});
        gone_port = gone.port();
    }
    auto half = join_connection_tests(account(gone_port), PasswordCredential{test::DovecotServer::kPassword});
    EXPECT_TRUE(half.incoming);
    ASSERT_FALSE(half.outgoing);
    EXPECT_NE(half.outgoing.error().message.find("recusou a conexão"), std::string::npos);
}

}  // namespace
}  // namespace kelo::mail
