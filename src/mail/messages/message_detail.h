#pragma once
// A message opened by the user: its raw bytes (as BODY.PEEK[] returns them)
// turned into the body of a MailMessage — recipients, message id and
// references, the plain text, the sanitised HTML with inline images as data
// URLs, and the attachment list — and one attachment's bytes by its index.
// Pure functions of their input: no network, no files, no shared state; an
// attachment's bytes can also be handed out as they are decoded, so that a
// large one is never held whole.
//
// The body lists follow the usual reading of a MIME tree: in a
// multipart/alternative the text/plain parts give the text and the text/html
// parts the HTML; in multipart/related only the first part is a body; a
// text part with a file name after the first is an attachment; an
// embedded message is an attachment and is not opened.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/messages/message_html.h"
#include "model/mail_message.h"

namespace kelo::mail {

extern const char* const kUnreadableMessage;     // "Não consegui ler o conteúdo desta mensagem."
extern const char* const kAttachmentNotFound;    // "Anexo não encontrado nesta mensagem."
extern const char* const kAttachmentNotWritten;  // "Não consegui gravar o anexo."
// Put after the text, and after the HTML, of a message whose parts nest
// deeper than the MIME parser reads: what it read is shown, and this says
// that the rest is not.
extern const char* const kPartsNestedTooDeep;

// `fetched` holds the data URLs of the remote images when the user allowed
// them for this view (absent: remote images are removed and reported).
Result<model::MailMessage> build_message_detail(std::string_view raw, model::MailSummary summary,
                                                const std::optional<FetchedImageMap>& fetched);

struct AttachmentBytes {
    std::string filename;
    std::string contents;  // decoded from the transfer encoding, in the part's own charset
    std::string charset;   // the part's charset parameter as it was written; empty without one
};

// The attachment at `index` of the list build_message_detail gives for the same bytes.
Result<AttachmentBytes> find_attachment(std::string_view raw, std::uint32_t index);

// The entry at `index` of that list, without its bytes.
Result<model::MailAttachment> find_attachment_info(std::string_view raw, std::uint32_t index);

// The bytes of that attachment handed to `put` a piece at a time, in order,
// as they are decoded; kAttachmentNotWritten when `put` gives false (it
// then gets nothing more).
Result<void> write_attachment(std::string_view raw, std::uint32_t index,
                              const std::function<bool(std::string_view)>& put);

// The remote image URLs the HTML body of `raw` refers to (see remote_image_urls);
// empty when the message cannot be read or has no HTML body.
std::vector<std::string> collect_remote_image_urls(std::string_view raw);

// Whether a message list marks the message as holding attachments
// (body_has_attachment of the server's body structure), read from the MIME
// tree of `raw` instead; false when it cannot be read.
bool message_has_attachment(std::string_view raw);

// What a summary shows of a message, read from its own bytes with one
// parse, as the server's envelope and body structure would give it: the
// subject (decode_header_text of the header), the sender (the first address
// of From, else of Sender), the Message-ID through normalize_message_id
// (empty without one) and message_has_attachment. Empty fields for bytes
// that cannot be read.
struct RawSummaryFields {
    std::string subject;
    model::MailAddress from;
    std::string message_id;
    bool has_attachments = false;
};
RawSummaryFields read_summary_fields(std::string_view raw);

// Control characters and / \ : * ? " < > | become blanks; the length in
// characters never changes.
std::string sanitize_file_name(std::string_view name);

}  // namespace kelo::mail
