#pragma once
// The folder list of an account: LIST answers mapped to folder records (path
// decoded from modified UTF-7, display name, role, selectable), the unread
// counts from STATUS, and the order the front end shows.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/error.h"
#include "model/mail_message.h"
#include "net/imap/client.h"

namespace kelo::mail {

// The part of `path` after the last delimiter (all of it without one).
std::string folder_display_name(std::string_view path, std::optional<char> delimiter);
// "inbox" for INBOX in any case, else the role the display name suggests, else other.
model::MailFolderRole folder_role(std::string_view path, std::string_view display_name);
// One folder per LIST item, in order, unread 0. A special-use attribute
// decides the role before the name does. A name that is not valid modified
// UTF-7 keeps its bytes as the path.
std::vector<model::MailFolder> collect_mail_folders(std::span<const net::imap::ListItem> items);
// Stable: by role (inbox, drafts, sent, archive, junk, trash, other), then
// by the lower-cased paths compared byte-wise.
void sort_mail_folders(std::vector<model::MailFolder>& folders);

// The mailbox name of a folder path (modified UTF-7); a path with a line
// break is refused (Protocol), as the client refuses such names.
std::expected<std::string, MailError> encode_folder_path(std::string_view path);

// LIST "" *, then (with `with_unread`) STATUS (UNSEEN) for each selectable
// folder; a NO/BAD to one STATUS leaves its count at 0, any other failure
// ends the listing.
std::expected<std::vector<model::MailFolder>, MailError> list_remote_folders(net::imap::Client& client,
                                                                             bool with_unread, net::Deadline deadline);

}  // namespace kelo::mail
