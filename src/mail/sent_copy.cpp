/*
 * Finds the first selectable folder of role sent in a fresh listing and appends the message there
 * as already read. Returning false means that no such folder exists, which is distinct from an
 * error.
 */
#include "mail/sent_copy.h"

#include <algorithm>

#include "mail/folders.h"

namespace kelo::mail {

std::expected<bool, MailError> append_to_sent(net::imap::Client& session, std::string_view message, RetryMark& mark,
                                              net::Deadline deadline) {
    auto folders = list_remote_folders(session, false, deadline);
    if (!folders) return std::unexpected(folders.error());
    auto sent = std::ranges::find_if(
        *folders, [](const model::MailFolder& f) { return f.role == model::MailFolderRole::sent && f.selectable; });
    if (sent == folders->end()) return false;
    auto mailbox = encode_folder_path(sent->path);
    if (!mailbox) return std::unexpected(mailbox.error());
    // Listing and path encoding can be repeated harmlessly; from here on a repeat could leave two
    // copies.
    mark.committed = true;
    if (auto done = session.append(*mailbox, "(\\Seen)", message, deadline); !done)
        return std::unexpected(imap_error(done.error()));
    return true;
}

}  // namespace kelo::mail
