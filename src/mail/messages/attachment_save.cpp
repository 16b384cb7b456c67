/*
 * Streams one decoded attachment through an atomic file write, keeping failures of the message
 * apart from failures of the file.
 */
#include "mail/messages/attachment_save.h"

#include <optional>
#include <string>

#include "mail/messages/message_detail.h"
#include "platform/atomic_file.h"

namespace kelo::mail {

Result<void> save_attachment(std::string_view raw, std::uint32_t index, const std::filesystem::path& path) {
    std::optional<std::string> decode_error;
    auto written = platform::write_file_atomic_from(
        path,
        [&](const platform::FileChunkWriter& put) {
            auto done = write_attachment(raw, index, put);
            // kAttachmentNotWritten only says that writing stopped, so the file's own error in
            // `written` is returned for it.
            if (!done && done.error() != kAttachmentNotWritten) decode_error = done.error();
            return done.has_value();
        },
        0644);
    if (decode_error) return fail(*decode_error);
    return written;
}

}  // namespace kelo::mail
