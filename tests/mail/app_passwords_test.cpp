// The account's password rules: which accounts want an app password, which
// refuse any password, and the blanks of a pasted Gmail app password.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mail/accounts/app_passwords.h"

using kelo::model::MailAccount;
using namespace kelo::mail;

namespace {

// The default hosts belong to no provider with a password rule, so a case that gives just an
// address tests what the address alone decides.
MailAccount on(std::string email, std::string imap_host = "imap.exemplo.com.br",
               std::string smtp_host = "smtp.exemplo.com.br") {
    MailAccount a;
    a.id = "c1";
    a.email = std::move(email);
    a.imap = {std::move(imap_host), 993};
    a.smtp = {std::move(smtp_host), 465};
    return a;
}

TEST(AppPasswords, ProvidersByPresetThenByHost) {
    struct Case {
        MailAccount account;
        std::optional<std::string> app_password;
        bool microsoft;
    };
    // Hosts count without regard to case or outer blanks, and the SMTP host is looked at too. A
    // preset found for the address ends the search, so uol.com.br with Gmail's IMAP host wants no
    // app password. A provider's domain must end the host: office365.com.exemplo.net merely begins
    // with it.
    const Case cases[] = {
        {on("ana@gmail.com"), "Gmail", false},
        {on("ana@empresa.com.br", " IMAP.Gmail.COM "), "Gmail", false},
        {on("ana@minha.org", "imap.mail.me.com"), "iCloud", false},
        {on("ana@minha.org", "imap.x.org", "smtp.mail.yahoo.com"), "Yahoo", false},
        {on("ana@uol.com.br", "imap.gmail.com"), std::nullopt, false},  // the address's preset wins
        {on("ana@hotmail.com", "imap.other.net", "smtp.other.net"), std::nullopt, true},
        {on("ana@empresa.com", "outlook.office365.com"), std::nullopt, true},
        {on("ana@empresa.com", "imap.x.com", "smtp-mail.outlook.com"), std::nullopt, true},
        {on("ana@empresa.com", "office365.com.exemplo.net"), std::nullopt, false},
        {on("ana@exemplo.com.br"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app_password_provider(c.account), c.app_password) << c.account.email << " " << c.account.imap.host;
        EXPECT_EQ(microsoft_refuses_password(c.account), c.microsoft) << c.account.email << " " << c.account.imap.host;
    }
}

TEST(AppPasswords, OnlyAGmailPasswordLosesItsBlanks) {
    // The second case holds U+00A0, U+3000, U+2009 and a line feed, and all four go, leaving the
    // same 16 letters as the first. Its literal is split after \xa0 because the e and f that
    // follow would be read as more hex digits. For other providers even a trailing blank is kept,
    // since it may be part of the password.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"ana@gmail.com", "abcd efgh\tijkl mnop", "abcdefghijklmnop"},
        {"ana@gmail.com",
         "abcd\xc2\xa0"
         "efgh\xe3\x80\x80ijkl\xe2\x80\x89mnop\n",
         "abcdefghijklmnop"},
        {"ana@gmail.com", "sem-espaço", "sem-espaço"},
        {"ana@exemplo.com.br", "com espaço ", "com espaço "},
        {"ana@yahoo.com", "abcd efgh", "abcd efgh"},
    };
    for (const auto& [email, typed, stored] : cases)
        EXPECT_EQ(normalize_account_password(on(email), typed), stored) << email << " " << typed;
}

}  // namespace
