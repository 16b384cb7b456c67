#pragma once
// Changes to one message on the server: its seen and flagged marks, its
// removal for good, and the deletion the user asks for (a move into the
// account's trash folder, or a removal when there is none or the message
// lies in it already). They run on a session the caller holds and retry
// nothing; what the server completed before a failure stays done.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "mail/connections/session_registry.h"
#include "mail/error.h"
#include "net/imap/client.h"

namespace kelo::mail {

// SELECT (checked), then "+FLAGS.SILENT (\Seen)" / "-FLAGS.SILENT (\Seen)"
// for `seen` and the same for \Flagged, each only when given. The first
// failed store ends it.
std::expected<void, MailError> store_flags(net::imap::Client& session, std::string_view path, std::uint32_t uidvalidity,
                                           std::uint32_t uid, std::optional<bool> seen, std::optional<bool> flagged,
                                           net::Deadline deadline);

// On the selected folder: \Deleted on `uid`, then UID EXPUNGE of it with
// UIDPLUS; without UIDPLUS the messages other clients marked \Deleted are
// unmarked around a plain EXPUNGE and marked again, so only `uid` goes.
std::expected<void, MailError> expunge_message(net::imap::Client& session, std::uint32_t uid, bool uidplus,
                                               net::Deadline deadline);

// Folder listing (LIST only), CAPABILITY, SELECT (checked), then UID MOVE to
// the first selectable trash folder, or UID COPY and expunge_message, or
// expunge_message alone without a trash folder or for a message in it (the
// paths compared exactly). `mark` is set before the UID COPY, whose second
// run would leave two copies in the trash.
std::expected<void, MailError> move_to_trash(net::imap::Client& session, std::string_view path,
                                             std::uint32_t uidvalidity, std::uint32_t uid, RetryMark& mark,
                                             net::Deadline deadline);

}  // namespace kelo::mail
