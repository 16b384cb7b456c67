#pragma once
// Filing a mail message with a back-end document: the checks of the target,
// the ".eml" file name, the file key, the upload of the raw message into the
// document's file field and the texts the user sees when it fails.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/backend_target.h"
#include "core/result.h"

namespace kelo::mail_ai {

inline constexpr std::string_view kCardCollection = "kanban-cards";
inline constexpr std::string_view kMessageCollection = "conversation-messages";
inline constexpr std::chrono::seconds kAttachUploadLimit{300};

// None when `collection` is one of the two and `target_id` is 24 ASCII hex
// digits; else "Destino inválido para o e-mail.", "Mensagem inválida." or
// "Cartão inválido.".
std::optional<std::string> check_attach_target(std::string_view collection, std::string_view target_id);

// The subject made safe as a file name (forbidden characters blanked, white
// space collapsed, dots and blanks off the ends, at most 80 characters),
// "email" when nothing is left, then ".eml".
std::string eml_file_name(std::string_view subject);

// Milliseconds since 1970 and a random 32-bit value, both in lower-case hex
// without leading zeros, one after the other.
std::string gridfs_file_key();

// The user's text for a failed upload, chosen by the status number that the
// error text begins with (401, 403, 404, 413, 422), else "Não consegui
// anexar o e-mail ao cartão ({error})."
std::string attach_error_text(std::string_view error);

// POSTs `raw` as "message/rfc822" to "/{collection}/{targetId}/gridfs/{key}"
// and gives the stored file's id. Refused before sending when the base URL
// is neither https nor http on this machine. Failures, before
// attach_error_text: "Request failed: {}", "{status} — {body}", "Parse
// failed: {} — body: {}" (bodies cut to 300 characters, credentials
// redacted), and "O servidor não confirmou o envio do arquivo." for an
// answer whose `ok` is false.
Result<std::string> upload_eml(const api::BackendTarget& target, std::string_view collection,
                               std::string_view target_id, std::string_view file_name, std::string_view raw,
                               std::chrono::milliseconds limit = kAttachUploadLimit);

}  // namespace kelo::mail_ai
