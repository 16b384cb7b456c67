#pragma once
// The IMAP steps of work on one message, addressed by folder path,
// UIDVALIDITY and UID: the checked selection (a UID names the same message
// only while the folder's UIDVALIDITY stays the same), a flag store by UID,
// and the fetch of one whole message. They run on a session the caller holds
// (ImapSessionRegistry::with_session) and leave the folder selected
// read-write; they open, close and retry nothing themselves.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mail/error.h"
#include "model/mail_message.h"
#include "net/imap/client.h"

namespace kelo::mail {

extern const char* const kFolderChanged;       // "A pasta mudou no servidor; recarregue a lista."
extern const char* const kMessageMissing;      // "A mensagem não existe mais nesta pasta."
extern const char* const kMessageTooLarge;     // a message past the client's literal limit
extern const char* const kMessageLineTooLong;  // a FETCH answer line past the client's line limit

// SELECT of the folder (modified UTF-7, quoted); kFolderChanged (Stale) when
// its UIDVALIDITY, a missing one counting as 0, is not `expected`. The folder
// stays selected either way.
std::expected<net::imap::MailboxInfo, MailError> select_checked(net::imap::Client& session, std::string_view path,
                                                                std::uint32_t expected, net::Deadline deadline);

// UID STORE `uid` `item` ("+FLAGS.SILENT (\Seen)") on the selected folder.
std::expected<void, MailError> uid_store(net::imap::Client& session, std::uint32_t uid, std::string_view item,
                                         net::Deadline deadline);

struct FetchedMessage {
    model::MailSummary summary;  // `seen` true when this fetch marked it read
    std::string raw;             // the whole message as the server sent it (empty without BODY[])
};

// SELECT (checked), UID FETCH of UID, FLAGS, INTERNALDATE and BODY.PEEK[],
// and with `mark_read` a UID STORE of \Seen for a message not yet seen. The
// summary's subject, sender, message id and `has_attachments` are read from
// the raw bytes (read_summary_fields), so neither a structure the response
// reader cannot take nor an envelope past its line limit (thousands of
// addresses) stops an open. A refused store (a read-only folder) is logged and
// the message given unseen; a lost connection during it fails the fetch. A
// message past the client's literal limit fails with kMessageTooLarge, an
// answer line past its line limit with kMessageLineTooLong, before any of it
// is buffered. A UID the folder no longer holds fails with kMessageMissing
// (Stale).
std::expected<FetchedMessage, MailError> fetch_full_message(net::imap::Client& session, std::string_view account_id,
                                                            std::string_view path, std::uint32_t uidvalidity,
                                                            std::uint32_t uid, bool mark_read, net::Deadline deadline);

}  // namespace kelo::mail
