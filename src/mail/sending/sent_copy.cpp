/*
 * Stores a sent mail in the account's Sent folder over an open IMAP session, and tells from an
 * account's host names whether that step can be skipped. The two functions are independent; the
 * caller asks provider_keeps_sent_copy first.
 */
#include "mail/sending/sent_copy.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "mail/mailbox/folders.h"

namespace kelo::mail {
namespace {

// Compares whole labels, with `domain` given in lower case. "Outlook.Office365.com." loses its
// final dot and matches office365.com, while "notgmail.com" fails for gmail.com because a 't'
// stands where the dot must be.
bool under_domain(std::string host, std::string_view domain) {
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (host.ends_with('.')) host.pop_back();
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::expected<bool, MailError> append_to_sent(net::imap::Client& session, std::string_view message, RetryMark& mark,
                                              net::Deadline deadline) {
    auto folders = list_remote_folders(session, false, deadline);
    if (!folders) return std::unexpected(folders.error());
    auto sent = std::ranges::find_if(
        *folders, [](const model::MailFolder& f) { return f.role == model::MailFolderRole::sent && f.selectable; });
    if (sent == folders->end()) return false;
    auto mailbox = encode_folder_path(sent->path);
    if (!mailbox) return std::unexpected(mailbox.error());
    // Set before the call, not after: if the connection drops during the APPEND, the server may
    // already hold the message.
    mark.committed = true;
    if (auto done = session.append(*mailbox, "(\\Seen)", message, deadline); !done)
        return std::unexpected(imap_error(done.error()));
    return true;
}

bool provider_keeps_sent_copy(const model::MailAccount& account) {
    static constexpr std::array<std::string_view, 3> kDomains = {"gmail.com", "office365.com", "outlook.com"};
    // One matching host of the two is enough.
    for (const auto& host : {account.imap.host, account.smtp.host})
        for (auto domain : kDomains)
            if (under_domain(host, domain)) return true;
    return false;
}

}  // namespace kelo::mail
