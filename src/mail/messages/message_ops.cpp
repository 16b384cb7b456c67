#include "mail/messages/message_ops.h"

#include <fmt/format.h>

#include "core/log.h"
#include "mail/mailbox/folders.h"
#include "mail/messages/message_detail.h"
#include "mail/messages/summaries.h"

namespace kelo::mail {

const char* const kFolderChanged = "A pasta mudou no servidor; recarregue a lista.";
const char* const kMessageMissing = "A mensagem não existe mais nesta pasta.";
const char* const kMessageTooLarge = "A mensagem é grande demais para abrir aqui (mais de 256 MB).";
const char* const kMessageLineTooLong =
    "A mensagem não abre aqui: o servidor a descreve numa linha de mais de 1 MB, o limite deste programa.";

namespace {

// No BODYSTRUCTURE and no ENVELOPE: a message nested deeper, or with more
// parts, than the response reader takes, or with so many addresses that the
// envelope goes past the line limit, would then fail to open although its
// bytes are fine. What the summary shows of them is read from those bytes.
constexpr std::string_view kFetchItems = "(UID FLAGS INTERNALDATE BODY.PEEK[])";
constexpr std::string_view kMarkRead = "+FLAGS.SILENT (\\Seen)";

// The text for a fetch the response reader stopped at one of its limits:
// the one that stopped it.
MailError too_large(const net::imap::Error& error) {
    switch (error.limit) {
        case net::imap::FrameLimit::Literal: return MailError{kMessageTooLarge, std::nullopt, MailErrorKind::Protocol};
        case net::imap::FrameLimit::Line: return MailError{kMessageLineTooLong, std::nullopt, MailErrorKind::Protocol};
        case net::imap::FrameLimit::Response:
        case net::imap::FrameLimit::None: break;
    }
    return imap_error(error);
}

// The key names no message of the folder any more.
MailError stale_key(const char* text) { return MailError{text, std::nullopt, MailErrorKind::Stale}; }

}  // namespace

std::expected<net::imap::MailboxInfo, MailError> select_checked(net::imap::Client& session, std::string_view path,
                                                                std::uint32_t expected, net::Deadline deadline) {
    auto name = encode_folder_path(path);
    if (!name) return std::unexpected(name.error());
    auto box = session.select(*name, deadline);
    if (!box) return std::unexpected(imap_error(box.error()));
    if (box->uidvalidity.value_or(0) != expected) return std::unexpected(stale_key(kFolderChanged));
    return std::move(*box);
}

std::expected<void, MailError> uid_store(net::imap::Client& session, std::uint32_t uid, std::string_view item,
                                         net::Deadline deadline) {
    auto done = session.uid_store(std::to_string(uid), item, deadline);
    if (!done) return std::unexpected(imap_error(done.error()));
    return {};
}

std::expected<FetchedMessage, MailError> fetch_full_message(net::imap::Client& session, std::string_view account_id,
                                                            std::string_view path, std::uint32_t uidvalidity,
                                                            std::uint32_t uid, bool mark_read, net::Deadline deadline) {
    if (auto box = select_checked(session, path, uidvalidity, deadline); !box) return std::unexpected(box.error());
    auto items = session.fetch(std::to_string(uid), kFetchItems, true, deadline);
    if (!items) {
        if (items.error().kind == net::imap::Error::Kind::TooLarge) return std::unexpected(too_large(items.error()));
        return std::unexpected(imap_error(items.error()));
    }
    // Flag changes of other messages may come first.
    net::imap::FetchItem* item = nullptr;
    for (auto& i : *items)
        if (i.uid == uid) {
            item = &i;
            break;
        }
    if (!item) return std::unexpected(stale_key(kMessageMissing));
    auto summary = summary_from_fetch(*item, account_id, path, uidvalidity);
    if (!summary) return std::unexpected(stale_key(kMessageMissing));
    FetchedMessage out{std::move(*summary), {}};
    if (auto body = item->sections.find(""); body != item->sections.end() && body->second)
        out.raw = std::move(*body->second);
    auto fields = read_summary_fields(out.raw);
    out.summary.subject = std::move(fields.subject);
    out.summary.from = std::move(fields.from);
    out.summary.message_id = std::move(fields.message_id);
    out.summary.has_attachments = fields.has_attachments;

    if (mark_read && !out.summary.seen) {
        auto stored = uid_store(session, uid, kMarkRead, deadline);
        if (stored) {
            out.summary.seen = true;
        } else if (stored.error().kind == MailErrorKind::Other) {
            // Refused (a read-only folder, for one): the message is still
            // worth showing, as unread.
            logf("[mail] conta {}: mensagem {} de {} não marcada como lida: {}", account_id, uid, path,
                 stored.error().message);
        } else {
            return std::unexpected(stored.error());
        }
    }
    return out;
}

}  // namespace kelo::mail
