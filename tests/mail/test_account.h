#pragma once
// The mail account the tests sign in with: DovecotServer's user on a
// loopback port, and the deadline of one call to that server.
#include <chrono>
#include <cstdint>
#include <string>

#include "fakes/dovecot_server.h"
#include "model/mail_account.h"
#include "net/byte_stream.h"

namespace kelo::test {

inline model::MailAccount loopback_account(int port, model::MailSecurity security, std::string id = "conta-1") {
    model::MailAccount a;
    a.id = std::move(id);
    a.email = "ana@exemplo.com.br";
    a.username = DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(port), security};
    return a;
}

// The deadline of one call to the loopback server.
inline net::Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(20); }

}  // namespace kelo::test
