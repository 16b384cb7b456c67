#pragma once
// The demo mailbox: messages laid down in the loopback Dovecot's folders as
// a Brazilian office receives them (Portuguese with accents in UTF-8 and in
// ISO-8859-1, encoded subjects and file names, attachments, an HTML
// newsletter, a conversation across INBOX and Sent), dated in the hours and
// days before `now`.
#include <chrono>

#include "fakes/dovecot_server.h"

namespace kelo::demo {

void fill_mailbox(const test::DovecotServer& dovecot, std::chrono::system_clock::time_point now);

}  // namespace kelo::demo
