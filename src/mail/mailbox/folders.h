#pragma once
// The folder list of an account: LIST answers mapped to folder records (path
// decoded from modified UTF-7, display name, role, selectable), the unread
// counts from STATUS, and the order the front end shows.
#include <cstddef>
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
// The path of a listed mailbox name: its decoded text. A name that text
// would not give back byte for byte when encoded again (not valid modified
// UTF-7, or not in its one canonical form) gets a path of its own that
// holds the name exactly as listed, so that encode_folder_path sends the
// server the bytes it listed; such a path begins with U+FFFF, which no
// other path does.
std::string folder_path_of(std::string_view mailbox);
// One folder per LIST item, in order, unread 0, path folder_path_of the
// name. A special-use attribute decides the role before the name does. The
// display name and the role come from the decoded name, or from the listed
// bytes as UTF-8 (invalid sequences replaced) when it does not decode.
std::vector<model::MailFolder> collect_mail_folders(std::span<const net::imap::ListItem> items);
// Stable: by role (inbox, drafts, sent, archive, junk, trash, other), then
// by the lower-cased paths compared byte-wise.
void sort_mail_folders(std::vector<model::MailFolder>& folders);

// The mailbox name of a folder path: modified UTF-7, or the listed bytes
// for a path folder_path_of kept them in. A path or a name with a line
// break is refused (Protocol), as the client refuses such names, and so is
// a kept name whose escapes are broken.
std::expected<std::string, MailError> encode_folder_path(std::string_view path);

// The most folders a listing keeps: the first ones in the server's order,
// and INBOX wherever it comes. The others are left out of the list, with a
// line in the log that says how many.
inline constexpr std::size_t kMaxListedFolders = 10000;

// LIST "" *, then (with `with_unread`) STATUS (UNSEEN) for each selectable
// folder kept; a NO/BAD to one STATUS leaves its count at 0, any other
// failure ends the listing. A LIST entry that cannot be read, and one
// whose name no command could send back (encode_folder_path refuses its
// path: a line break), is left out with one line in the log; only an
// answer that cannot be read as a whole fails the listing. Memory is bounded by the cap, not by the
// server's list.
std::expected<std::vector<model::MailFolder>, MailError> list_remote_folders(net::imap::Client& client,
                                                                             bool with_unread, net::Deadline deadline);

}  // namespace kelo::mail
