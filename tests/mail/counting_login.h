#pragma once
// A password login source for the mail tests that counts how often a
// connection asked it for the login.
#include <atomic>
#include <expected>
#include <string>

#include "fakes/dovecot_server.h"
#include "mail/connections/imap_connect.h"

namespace kelo::test {

struct CountingLogin {
    std::atomic<int> count{0};
    std::string password = DovecotServer::kPassword;

    mail::LoginSource source() {
        return {true, [this](bool) -> std::expected<mail::MailLogin, mail::MailError> {
                    ++count;
                    return mail::PasswordLogin{password};
                }};
    }
};

}  // namespace kelo::test
