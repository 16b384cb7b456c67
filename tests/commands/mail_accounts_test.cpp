// The account commands, the answer of the new-mail check, and the
// provider detection, against a real Dovecot, the aiosmtpd sink and dnsmasq.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/mail_accounts.h"
#include "commands/mail_listing.h"
#include "commands/mail_news.h"
#include "fakes/page_answer.h"
#include "fakes/smtp_sink.h"
#include "fakes/tls_ca.h"
#include "mail/cache/cache_summaries.h"
#include "mail/mail_fixture.h"
#include "mail/mailbox/account_steps.h"
#include "mail/mailbox/inbox_marks.h"
#include "model/dnsmasq_server.h"
#include "model/mail_presets.h"

using Json = nlohmann::ordered_json;
using namespace kelo;
using namespace std::chrono_literals;

namespace {

const std::string kPassword = test::DovecotServer::kPassword;

class MailAccounts : public test::MailAppSuite {
protected:
    // As a member of the fixture it is in place before a test body opens its first connection, so
    // certificates from the test authority can be verified.
    test::ScopedEnv curl_trust_{"CURL_CA_BUNDLE", test::shared_test_ca().ca_file.c_str()};

    Result<Json> save(const model::MailAccountInput& in) {
        return kelo::test::page_answer(commands::mail_save_account(app_.app(), state_, signin_, in));
    }
    Result<Json> remove(const std::string& id) {
        return kelo::test::page_answer(commands::mail_delete_account(app_.app(), state_, signin_, id));
    }
    Result<Json> check() { return kelo::test::page_answer(commands::mail_check_new(app_.app(), state_, signin_)); }
};

TEST_F(MailAccounts, SaveDeleteAndTestAnswers) {
    // The sink asks for the same password as the IMAP server, because an account is saved with one
    // password that has to work on both sides.
    test::SmtpSink sink(test::smtp_sink_script(), {.mode = "tls", .password = kPassword});
    // This account stays in the store as "conta-1"; the returned copy serves as a template for the
    // new one. That is why "conta-1" is what remains at the end.
    auto a = add_account("conta-1", 0, false);
    // A blank id counts as none: saving creates an account under a new id and does not touch
    // "conta-1".
    a.id = " ";
    a.smtp.port = static_cast<std::uint16_t>(sink.port());
    a.email = " nova@exemplo.com.br ";

    auto made = save(input(a, kPassword));
    ASSERT_TRUE(made) << made.error();
    std::string id = (*made)["id"];
    // The answer is compared with the stored account, so the trimmed address checked next is also
    // what was saved.
    EXPECT_EQ(*made, kelo::json::to_ordered(*mail::find_mail_account(app_.app().stores(), id)));
    EXPECT_EQ((*made)["email"], "nova@exemplo.com.br");
    // Searches the whole text of the answer, so the password would be found under whichever key it
    // appeared.
    EXPECT_EQ(made->dump().find(kPassword), std::string::npos);
    // The id in this input is still blank, so it describes another new account, for which no saved
    // password exists to fall back on.
    EXPECT_EQ(save(input(a)).error(), "Informe a senha da conta.");

    // With the id filled in, the test below can leave out the password and use the saved one.
    a.id = id;
    auto tested = kelo::test::page_answer(commands::mail_test_account(app_.app(), signin_, input(a)));
    ASSERT_TRUE(tested) << tested.error();
    EXPECT_EQ(*tested, Json(nullptr));
    // A typed password takes precedence over the saved one, which would have worked. The prefix
    // tells that the incoming side failed.
    EXPECT_TRUE(
        commands::mail_test_account(app_.app(), signin_, input(a, "errada")).error().starts_with("IMAP (entrada): "));

    auto gone = remove(id);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(*gone, Json(nullptr));
    EXPECT_EQ(ids(), (std::vector<std::string>{"conta-1"}));
}

// The report answers as its JSON (the check itself is tested in
// tests/mail/new_mail_check_test.cpp).
TEST_F(MailAccounts, CheckAnswersTheReport) {
    auto empty = check();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, (Json{{"messages", Json::array()}, {"errors", Json::array()}}));
    // An account without a stored password does not fail the check: it becomes an entry in
    // "errors", and the command still succeeds.
    add_account("sem-senha", 0, false);
    auto first = check();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (Json{{"messages", Json::array()},
                            {"errors", Json::array({{{"account_id", "sem-senha"},
                                                     {"message",
                                                      "A senha desta conta não está no chaveiro; edite a conta e "
                                                      "informe a senha."}}})}}));
}

TEST(MailDetectProvider, PresetsFirstThenMxHosts) {
    if (!test::DnsmasqServer::installed()) GTEST_SKIP() << "dnsmasq is not installed";
    test::DnsmasqServer dns(test::hosted_domains(), "google-hosted.test.");
    ASSERT_TRUE(dns.ready());
    auto resolver = dns.resolver();
    // Counts the calls to the lookup, so each case can also state whether DNS was consulted.
    int lookups = 0;
    commands::MxProviderLookup mx = [&](std::string_view domain) -> std::optional<model::MailOAuthProvider> {
        ++lookups;
        // The final dot makes the name absolute, which keeps the resolver from trying it under
        // local search domains.
        auto hosts = resolver.lookup_mx(std::string(domain) + ".", 5s);
        // A failed lookup and a domain of neither provider give the page the same null answer.
        if (!hosts) return std::nullopt;
        return model::classify_mx_hosts(*hosts);
    };
    struct Case {
        const char* email;
        Json answer;
        int lookups;
    };
    // Zero lookups means the address was settled before DNS, even where the answer is null, as for
    // yahoo.com. Spaces and letter case do not matter. "localhost" and a text without "@" are not
    // worth a query either.
    const Case cases[] = {
        {"ana@gmail.com", "google", 0},
        {" Ana@Outlook.com ", "microsoft", 0},
        {"ana@yahoo.com", nullptr, 0},
        {"ana@google-hosted.test", "google", 1},
        {"ana@Microsoft-Hosted.test", "microsoft", 1},
        {"ana@other-hosted.test", nullptr, 1},
        {"ana@nobody-here.test", nullptr, 1},
        {"ana@localhost", nullptr, 0},
        {"sem-arroba", nullptr, 0},
    };
    for (const auto& c : cases) {
        // The lambda counts into this one variable, so it has to start from zero for each address.
        lookups = 0;
        EXPECT_EQ(kelo::test::page_answer(commands::mail_detect_provider(c.email, mx)), c.answer) << c.email;
        EXPECT_EQ(lookups, c.lookups) << c.email;
    }
}

}  // namespace
