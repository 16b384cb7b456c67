#pragma once
// An outgoing mail turned into one MIME message: its formatted bytes (CRLF
// lines, 7-bit safe: non-ASCII headers as RFC 2047 words, file names as
// RFC 2231 parameters, bodies quoted-printable or base64) and its envelope.
// The same bytes serve SMTP, the Graph upload and the copy in Sent; Bcc
// recipients are only in the envelope, never in the bytes.
//
// Header values never carry a line break: control characters in the
// subject, display names and file names become blanks, a MIME type that is
// not one is sent as application/octet-stream, and a message id that is not
// a single <…> token is left out.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/mail_account.h"
#include "model/mail_message.h"

namespace kelo::mail {

struct OutgoingAttachment {
    std::string filename;
    std::string mime;  // may be empty or malformed
    std::string data;
    // The charset `data` is written in (a forwarded part's own): sent as the
    // Content-Type's charset parameter when it is a charset name. Empty:
    // none is sent.
    std::string charset = {};
};

struct OutgoingMessage {
    std::string bytes;                    // the formatted message, without Bcc
    std::string sender;                   // the envelope sender address
    std::vector<std::string> recipients;  // To, Cc and Bcc addresses, in that order
    std::string message_id;               // "<uuid@domain>"
};

Result<OutgoingMessage> build_outgoing_message(const model::MailAccount& account, const model::OutgoingMail& mail,
                                               const std::vector<OutgoingAttachment>& attachments);

struct Mailbox {
    std::string name;  // empty: the bare address
    std::string email;
};

// Both trimmed; "Endereço de e-mail inválido: {email}" unless the address is
// a plain local@domain.
Result<Mailbox> parse_mailbox_address(std::string_view name, std::string_view email);

// An attachment's name fit for a header parameter or a file name: trimmed,
// without control or bidirectional-override characters, at most 200 bytes
// (never cutting a character), "anexo" when nothing is left.
std::string clean_attachment_name(std::string_view name);

}  // namespace kelo::mail
