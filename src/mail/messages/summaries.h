#pragma once
// Message summaries from FETCH answers (envelope, flags, arrival date, body
// structure: never a body) and the page of a folder read from the server.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/error.h"
#include "model/mail_message.h"
#include "model/mail_results.h"
#include "net/imap/client.h"

namespace kelo::mail {

inline constexpr std::string_view kSummaryItems = "(UID FLAGS ENVELOPE INTERNALDATE BODYSTRUCTURE)";
// Asked for again for the rows of a page whose answers lost them.
inline constexpr std::string_view kRowItems = "(UID FLAGS INTERNALDATE)";
// The subject of a row whose answer could not be read and gave none.
inline constexpr std::string_view kUnreadableSubject = "(mensagem ilegível)";

// None exactly when the answer has no UID. The date is the arrival time
// (INTERNALDATE) in UTC ("…Z"), so that summaries of any server sort by text.
// Whether it has attachments is the body structure's leaf test
// (FetchItem::body_test) when it was read so, else body_has_attachment of
// its part tree. An unreadable answer (FetchItem::unreadable) gives what it
// holds, with kUnreadableSubject when no subject could be read.
std::optional<model::MailSummary> summary_from_fetch(const net::imap::FetchItem& item, std::string_view account_id,
                                                     std::string_view folder, std::uint32_t uidvalidity);

// Header bytes as text: UTF-8 (invalid sequences replaced), line breaks as
// blanks, trimmed, RFC 2047 encoded words decoded.
std::string decode_header_text(std::string_view bytes);
// Whether the part, or one within it, is an attachment. Given one leaf
// part, it is the leaf test a summary's body structure is read with.
bool body_has_attachment(const net::imap::BodyStructure& body);
// "<" + the id without its angle brackets and blanks + ">".
std::string normalize_message_id(std::string_view id);
// "2024-03-05T17:07:09Z" from an INTERNALDATE ("05-Mar-2024 14:07:09 -0300"); empty when unreadable.
std::string internal_date_utc(std::string_view internal_date);

// The summaries of the messages of `set` (sequence numbers, or UIDs when
// `by_uid`) in the selected folder, newest first: one per sequence number
// that `wanted` accepts, FETCH answers for other messages left out and
// several for one message merged. An answer that cannot be read whole
// (nested too deep, a line past the client's limit, malformed) is a row of
// what could be read, and its UID, flags and date are asked for once more
// (kRowItems) when they were lost; a row without a UID is left out. Only a
// failure of the connection fails the call.
std::expected<std::vector<model::MailSummary>, MailError> fetch_summaries(
    net::imap::Client& client, std::string_view set, bool by_uid, const std::function<bool(std::uint32_t)>& wanted,
    std::string_view account_id, std::string_view folder, std::uint32_t uidvalidity, net::Deadline deadline);

// EXAMINE the folder, then one FETCH of the page counted from the newest
// message; newest first. `total` is EXISTS. Only the page's sequence
// numbers count, read as fetch_summaries reads them: only a failure of the
// folder or the connection fails the page.
std::expected<model::MailPage, MailError> fetch_summary_page(net::imap::Client& client, std::string_view account_id,
                                                             std::string_view folder, std::uint32_t offset,
                                                             std::uint32_t limit, net::Deadline deadline);

}  // namespace kelo::mail
