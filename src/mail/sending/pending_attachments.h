#pragma once
// The attachments chosen for an outgoing mail before it is sent: files the
// user picked in the open dialog, or attachments of a stored message being
// forwarded. Each is kept in memory under a random id (a version 4 UUID)
// until a send that names it succeeds; the page only ever holds ids, so a
// file is read at send time only when the user picked it in the dialog.
// Nothing here reads contents: a pick reads only the files' metadata.
//
// The one mutex guards only the map for one insert, one take or one
// forget, never while waiting for anything.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "mail/cache/cache_summaries.h"
#include "model/mail_message.h"
#include "model/mail_results.h"

namespace kelo::mail {

// The sizes of the attachments of one send sum to at most this (25 MiB).
inline constexpr std::uint64_t kSendAttachmentLimit = 26'214'400;

struct LocalFileSource {
    std::filesystem::path path;  // as the open dialog returned it
};

struct MessagePartSource {
    MessageKey message;
    std::uint32_t index = 0;  // in the message's attachment list
};

struct PendingAttachment {
    std::string filename;
    std::string mime;
    std::variant<LocalFileSource, MessagePartSource> source;
    std::uint64_t size = 0;  // a file's length when picked; a part's stated size
};

// "Um dos anexos não está mais disponível; remova-o e anexe de novo."
extern const char* const kAttachmentGone;

// "Os anexos somam {n} MB; o limite de um envio é 25 MB.", n the sum in MiB
// with one decimal, an exact half rounded to the even digit.
std::string attachments_too_large_text(std::uint64_t total);

class PendingAttachments {
public:
    model::PickedAttachment add(PendingAttachment entry);
    // Copies of the entries, in the order of `ids` (an id given twice gives
    // two copies); the map is left as it is. The first missing id is
    // kAttachmentGone; then a total above kSendAttachmentLimit is
    // attachments_too_large_text.
    Result<std::vector<PendingAttachment>> take(const std::vector<std::string>& ids) const;
    // Ids not in the map are passed over.
    void forget(const std::vector<std::string>& ids);

private:
    mutable std::mutex mu_;
    std::map<std::string, PendingAttachment, std::less<>> entries_;
};

// Registers every path only when all of them pass: "Não consegui ler {path}:
// {reason}" (metadata unreadable, links followed), "{path} não é um
// arquivo." (not a regular file), "{path} tem {n} MB; o limite de um envio é
// 25 MB." (larger than a send may carry). Paths are shown with U+FFFD for
// bytes that are no UTF-8.
Result<std::vector<model::PickedAttachment>> register_picked_files(PendingAttachments& pending,
                                                                   const std::vector<std::filesystem::path>& paths);

// One entry per attachment of the stored message, in order, without asking
// the server: the stated name and size; the stated type without control
// characters, or the type guessed from the name when it is blank.
std::vector<model::PickedAttachment> register_message_parts(PendingAttachments& pending, const MessageKey& message,
                                                            const std::vector<model::MailAttachment>& parts);

// The MIME type for a file name's extension (ASCII case ignored), else
// "application/octet-stream".
std::string_view mime_type_for_name(std::string_view name);

// A path as text, each byte sequence that is no UTF-8 as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The whole file, read only up to one byte past `limit` (a longer file
// shows as longer than the limit without being held); the text is
// "Não consegui ler o anexo {path}: {reason}".
Result<std::string> read_attachment_file(const std::filesystem::path& path, std::uint64_t limit);
// The file's current length (links followed), with the same text.
Result<std::uint64_t> attachment_file_size(const std::filesystem::path& path);

}  // namespace kelo::mail
