#pragma once
// The mail account the tests sign in with: DovecotServer's user on a
// loopback port.
#include <cstdint>
#include <string>

#include "fakes/dovecot_server.h"
#include "model/mail_account.h"

namespace kelo::test {

inline model::MailAccount loopback_account(int port, model::MailSecurity security, std::string id = "conta-1") {
    model::MailAccount a;
    a.id = std::move(id);
    a.email = "ana@exemplo.com.br";
    a.username = DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(port), security};
    return a;
}

}  // namespace kelo::test
