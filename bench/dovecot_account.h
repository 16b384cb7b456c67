#pragma once
// The mail account of a benchmark's loopback Dovecot (fakes/dovecot_server.h):
// its user on the server's plain IMAP port, an SMTP server that is never
// asked.
#include <cstdint>
#include <string>

#include "fakes/dovecot_server.h"
#include "model/mail_account.h"

inline kelo::model::MailAccount dovecot_account(const kelo::test::DovecotServer& server, std::string id) {
    kelo::model::MailAccount a;
    a.id = std::move(id);
    a.label = a.display_name = "Conta";
    a.email = "ana@empresa.com.br";
    a.username = kelo::test::DovecotServer::kUser;
    a.imap = {"127.0.0.1", static_cast<std::uint16_t>(server.imap_port()), kelo::model::MailSecurity::plain};
    a.smtp = {"127.0.0.1", 2525, kelo::model::MailSecurity::plain};
    return a;
}
