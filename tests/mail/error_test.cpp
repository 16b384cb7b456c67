// Mail error texts: the reason cut out of a server's refusal, the advice by
// provider, the IMAP client's failures by kind and the network failures by
// error code.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "mail/error.h"

using namespace kelo::mail;
using kelo::model::MailAccount;
using kelo::model::MailAuth;

namespace {

// The default hosts belong to no known provider, so a case that gives only an address tests the
// address domain, and one that overrides a host tests that host.
MailAccount error_account(std::string email, std::string imap_host = "imap.exemplo.com.br",
                          std::string smtp_host = "smtp.exemplo.com.br", MailAuth auth = MailAuth::password) {
    MailAccount a;
    a.id = "c1";
    a.email = std::move(email);
    a.imap = {std::move(imap_host), 993};
    a.smtp = {std::move(smtp_host), 465};
    a.auth = auth;
    return a;
}

TEST(MailError, LoginRejectionReason) {
    // The wrappers come off the front first: a bracketed code, the text up to "(535):", a
    // three-part status code. Then the first sentence is kept. A status code needs three numbers
    // of plausible size, so "1.2.x" and "1.2.70000" stay in the text, while a leading plus sign
    // and a no-break space after the code are accepted. Input with nothing left gives an empty
    // reason.
    const std::pair<std::string, std::string> cases[] = {
        {"  [AUTHENTICATIONFAILED] Invalid credentials. Try again later.  ", "Invalid credentials"},
        {"permanent error (535): 5.7.8 Username and Password not accepted. Learn more",
         "Username and Password not accepted"},
        {"transient error (454): 4.7.0 Try later", "Try later"},
        {"permanent error (535): ", ""},
        {"1.2.x is not a code", "1.2.x is not a code"},
        {"1.2.70000 big piece", "1.2.70000 big piece"},
        {"+5.7.8\xc2\xa0"
         "Bad",
         "Bad"},
        {"status: 535, info: Some(\"Bad login\") more", "Bad login"},
        {"...", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(login_rejection_reason(in), out) << in;
}

TEST(MailError, LoginRejectionAdviceByProvider) {
    struct Case {
        MailAccount account;
        MailSide side;
        std::string message;
        // Only the beginning of the advice is compared; nullopt means that there must be no advice
        // at all.
        std::optional<std::string> advice_start;
    };
    // For passwords, the address domain is enough (hotmail.com with unrelated hosts), and so is a
    // provider's IMAP host, even when the SMTP side failed. A Gmail host with a foreign address
    // gets no advice. For OAuth the account's auth kind decides, whatever the address, and
    // Microsoft's advice also differs by side.
    const Case cases[] = {
        {error_account("ana@exemplo.com.br"), MailSide::Imap, "IMAP (entrada): usuário ou senha recusados (No way).",
         std::nullopt},
        {error_account("ana@hotmail.com", "imap.other.net", "smtp.other.net"), MailSide::Imap,
         "IMAP (entrada): usuário ou senha recusados (No way).", "A Microsoft não aceita"},
        {error_account("ana@empresa.com", "outlook.office365.com"), MailSide::Smtp,
         "SMTP (saída): usuário ou senha recusados (No way).", "A Microsoft não aceita"},
        {error_account("ana@gmail.com"), MailSide::Imap, "IMAP (entrada): usuário ou senha recusados (No way).",
         "O Google não aceita"},
        {error_account("ana@uol.com.br", "imap.gmail.com"), MailSide::Imap,
         "IMAP (entrada): usuário ou senha recusados (No way).", std::nullopt},
        {error_account("ana@minha.org", "imap.mail.me.com"), MailSide::Imap,
         "IMAP (entrada): usuário ou senha recusados (No way).", "O iCloud exige uma senha de app"},
        {error_account("ana@gmail.com", "", "", MailAuth::oauth_google), MailSide::Smtp,
         "SMTP (saída): o Google recusou o acesso (No way).", "Edite a conta e clique em “Reconectar com Google”."},
        {error_account("ana@x.com", "", "", MailAuth::oauth_microsoft), MailSide::Imap,
         "IMAP (entrada): a Microsoft recusou o acesso (No way).", "Se a conta acabou de ser conectada"},
        {error_account("ana@x.com", "", "", MailAuth::oauth_microsoft), MailSide::Smtp,
         "SMTP (saída): a Microsoft recusou o acesso (No way).",
         "Edite a conta e clique em “Reconectar com Microsoft”."},
    };
    for (const auto& c : cases) {
        // The expected messages contain only "No way", so the server's text must pass through the
        // same cut to its first sentence.
        auto e = explain_login_rejection(c.side, c.account, "No way. Really.");
        EXPECT_EQ(e.kind, MailErrorKind::LoginRejected);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.advice.has_value(), c.advice_start.has_value()) << c.message;
        // The text is compared only when both sides have one. A missing or unexpected advice has
        // already failed on the line above, without reading an empty optional.
        if (e.advice && c.advice_start) {
            EXPECT_TRUE(e.advice->starts_with(*c.advice_start)) << *e.advice;
        }
    }
}

TEST(MailError, ImapClientFailuresByKind) {
    using K = kelo::net::imap::Error::Kind;
    // The client's text is trimmed and put in parentheses, except for Closed, whose "x" must not
    // appear. Io, TimedOut and Closed count as connection failures, Parse and Refused as protocol
    // errors, and a server's BAD or NO as Other.
    const std::tuple<K, std::string, std::string, MailErrorKind> cases[] = {
        {K::Io, "Broken pipe", "IMAP (entrada): a conexão caiu (Broken pipe).", MailErrorKind::Connection},
        {K::TimedOut, "tempo esgotado", "IMAP (entrada): a conexão caiu (tempo esgotado).", MailErrorKind::Connection},
        {K::Closed, "x", "IMAP (entrada): a conexão caiu.", MailErrorKind::Connection},
        {K::Bad, " Unknown command ", "IMAP (entrada): o servidor não aceitou o comando (Unknown command).",
         MailErrorKind::Other},
        {K::No, "  Mailbox doesn't exist: X ", "IMAP (entrada): o servidor recusou (Mailbox doesn't exist: X).",
         MailErrorKind::Other},
        {K::Parse, "esperava um número", "IMAP (entrada): resposta inesperada do servidor (esperava um número).",
         MailErrorKind::Protocol},
        {K::Refused, "argumento com quebra de linha",
         "IMAP (entrada): o comando não foi enviado ao servidor (argumento com quebra de linha).",
         MailErrorKind::Protocol},
    };
    for (const auto& [kind, text, message, mkind] : cases) {
        kelo::net::imap::Error e;
        e.kind = kind;
        e.message = text;
        auto m = imap_error(e);
        EXPECT_EQ(m.message, message);
        EXPECT_EQ(m.kind, mkind);
        EXPECT_FALSE(m.advice);
    }
}

TEST(MailError, NetworkFailuresByErrorCode) {
    using IK = kelo::net::IoError::Kind;
    // Only the refused and the unclassified failures name the port, and only the unclassified one
    // quotes the system's text.
    const std::pair<kelo::net::IoError, std::string> cases[] = {
        {{IK::Refused, ECONNREFUSED, "Connection refused"},
         "IMAP (entrada): o servidor mail.x.com:993 recusou a conexão (porta certa?)."},
        {{IK::TimedOut, ETIMEDOUT, "x"}, "IMAP (entrada): o servidor mail.x.com não respondeu."},
        {{IK::NameNotFound, -2, "Name or service not known"},
         "IMAP (entrada): não encontrei o servidor mail.x.com (endereço certo? há internet?)."},
        // The wording of the system's text does not decide.
        {{IK::Other, EHOSTUNREACH, "lookup failed, no such host"},
         "IMAP (entrada): não consegui conectar em mail.x.com:993 (lookup failed, no such host)."},
    };
    for (const auto& [io, message] : cases) {
        auto e = network_failure_error(MailSide::Imap, "mail.x.com", 993, io);
        EXPECT_EQ(e.message, message);
        EXPECT_EQ(e.kind, MailErrorKind::Other);
    }
}

TEST(MailError, EmailDomainAndJoinedLines) {
    // The domain starts after the last "@", and it is trimmed and lower-cased.
    EXPECT_EQ(email_domain(" a@b@Exemplo.COM.br "), "exemplo.com.br");
    // A domain without a dot does not count, so a local host name gives nothing.
    EXPECT_EQ(email_domain("a@localhost"), std::nullopt);
    EXPECT_EQ(email_domain("a@"), std::nullopt);
    EXPECT_EQ(email_domain("sem-arroba"), std::nullopt);

    // Two errors share their advice and the third has none, so the joined text must list the three
    // messages first and then the advice once.
    std::vector<MailError> errors{{"um", "conselho", MailErrorKind::Other},
                                  {"dois", "conselho", MailErrorKind::Other},
                                  {"três", std::nullopt, MailErrorKind::Other}};
    EXPECT_EQ(join_unique_lines(errors), "um\ndois\ntrês\nconselho");
    EXPECT_EQ(user_text(errors[0]), "um conselho");
}

}  // namespace
