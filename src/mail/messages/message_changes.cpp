/*
 * Alters or removes a single message through a sequence of IMAP commands on one session. UID
 * commands act on the selected folder, so store_flags and move_to_trash select it with a
 * uidvalidity check first, while expunge_message relies on its caller's selection. move_to_trash
 * gathers folders and capabilities before selecting, then ends in a move, a copy followed by
 * expunge_message, or expunge_message alone.
 */
#include "mail/messages/message_changes.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "mail/mailbox/folders.h"
#include "mail/messages/message_ops.h"

namespace kelo::mail {
namespace {

constexpr std::string_view kMarkDeleted = "+FLAGS.SILENT (\\Deleted)";
constexpr std::string_view kUnmarkDeleted = "-FLAGS.SILENT (\\Deleted)";

// "3:5,9" for {3, 4, 5, 9}: ascending runs of the sorted UIDs.
std::string uid_set(std::vector<std::uint32_t> uids) {
    std::ranges::sort(uids);
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        // A run also absorbs repeated UIDs: {3, 3, 4} gives "3:4".
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] <= uids[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(uids[i]);
        if (uids[j] != uids[i]) out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

// A plain EXPUNGE removes every \Deleted message of the folder: the ones
// other clients marked are unmarked first and marked again afterwards.
std::expected<void, MailError> expunge_only(net::imap::Client& session, std::uint32_t uid, net::Deadline deadline) {
    auto marked = session.uid_search("DELETED", deadline);
    if (!marked) return std::unexpected(imap_error(marked.error()));
    // The target keeps its \Deleted mark; left in this list it would be unmarked too and survive
    // the EXPUNGE.
    std::erase(*marked, uid);
    // When this is empty both stores are skipped, since IMAP has no empty UID set.
    const std::string others = uid_set(std::move(*marked));
    if (!others.empty())
        if (auto r = session.uid_store(others, kUnmarkDeleted, deadline); !r)
            return std::unexpected(imap_error(r.error()));
    // The outcome is held back until the other messages have their marks again, so a failed
    // EXPUNGE does not leave them unmarked. A failure to restore the marks is only logged.
    auto done = session.expunge(deadline);
    if (!others.empty())
        if (auto r = session.uid_store(others, kMarkDeleted, deadline); !r)
            log_line(fmt::format("[mail] marca \\Deleted de outras mensagens não reposta ({}): {}", others,
                                 imap_error(r.error()).message));
    if (!done) return std::unexpected(imap_error(done.error()));
    return {};
}

}  // namespace

std::expected<void, MailError> store_flags(net::imap::Client& session, std::string_view path, std::uint32_t uidvalidity,
                                           std::uint32_t uid, std::optional<bool> seen, std::optional<bool> flagged,
                                           net::Deadline deadline) {
    if (auto box = select_checked(session, path, uidvalidity, deadline); !box) return std::unexpected(box.error());
    const std::pair<std::optional<bool>, std::string_view> marks[] = {{seen, "\\Seen"}, {flagged, "\\Flagged"}};
    for (const auto& [value, flag] : marks) {
        // No value leaves the flag as it is on the server, whereas false removes it.
        if (!value) continue;
        if (auto r = uid_store(session, uid, fmt::format("{}FLAGS.SILENT ({})", *value ? "+" : "-", flag), deadline);
            !r)
            return r;
    }
    return {};
}

std::expected<void, MailError> expunge_message(net::imap::Client& session, std::uint32_t uid, bool uidplus,
                                               net::Deadline deadline) {
    if (auto r = uid_store(session, uid, kMarkDeleted, deadline); !r) return r;
    // UID EXPUNGE exists only with UIDPLUS; the plain command cannot name a message.
    if (!uidplus) return expunge_only(session, uid, deadline);
    if (auto done = session.uid_expunge(std::to_string(uid), deadline); !done)
        return std::unexpected(imap_error(done.error()));
    return {};
}

std::expected<void, MailError> move_to_trash(net::imap::Client& session, std::string_view path,
                                             std::uint32_t uidvalidity, std::uint32_t uid, RetryMark& mark,
                                             net::Deadline deadline) {
    auto folders = list_remote_folders(session, false, deadline);
    if (!folders) return std::unexpected(folders.error());
    auto trash = std::ranges::find_if(
        *folders, [](const model::MailFolder& f) { return f.role == model::MailFolderRole::trash && f.selectable; });
    if (auto caps = session.capability(deadline); !caps) return std::unexpected(imap_error(caps.error()));
    const bool uidplus = session.has_capability("UIDPLUS");
    const bool move = session.has_capability("MOVE");
    if (auto box = select_checked(session, path, uidvalidity, deadline); !box) return std::unexpected(box.error());

    // The end() test has to come first, as the path comparison dereferences `trash`.
    if (trash == folders->end() || trash->path == path) return expunge_message(session, uid, uidplus, deadline);
    // Encoding comes before the mark is set, so a path that cannot be encoded leaves `mark`
    // untouched.
    auto mailbox = encode_folder_path(trash->path);
    if (!mailbox) return std::unexpected(mailbox.error());
    // UID MOVE leaves `mark` alone: once the message has left the folder, a second run finds
    // nothing under that UID.
    if (move) {
        if (auto done = session.uid_move(std::to_string(uid), *mailbox, deadline); !done)
            return std::unexpected(imap_error(done.error()));
        return {};
    }
    mark.committed = true;
    if (auto done = session.uid_copy(std::to_string(uid), *mailbox, deadline); !done)
        return std::unexpected(imap_error(done.error()));
    // The copy is already in the trash here, so a failure from this point can leave the message in
    // both folders.
    return expunge_message(session, uid, uidplus, deadline);
}

}  // namespace kelo::mail
