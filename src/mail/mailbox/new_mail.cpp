/*
 * Finds new INBOX mail by comparing the server's UIDNEXT with the stored mark, searching the UIDs
 * in between for unseen messages and fetching their summaries. The result carries the mark to
 * store next; storing it is left to the caller, so a check that is not saved can be repeated with
 * the same outcome range.
 */
#include "mail/mailbox/new_mail.h"

#include <algorithm>
#include <set>

#include "mail/messages/summaries.h"

namespace kelo::mail {

std::expected<InboxNews, MailError> check_inbox_news(net::imap::Client& session, std::string_view account_id,
                                                     const std::optional<Mark>& stored, net::Deadline deadline) {
    auto box = session.examine("INBOX", deadline);
    if (!box) return std::unexpected(imap_error(box.error()));
    // A server that gives no UIDVALIDITY counts as 0 at each check, so its marks still match one
    // another.
    const std::uint32_t uidvalidity = box->uidvalidity.value_or(0);
    std::optional<std::uint32_t> uidnext = box->uidnext;
    // EXAMINE may come back without UIDNEXT; STATUS is then asked for it. A value above 32 bits is
    // ignored and ends in the error below.
    if (!uidnext) {
        auto status = session.status("INBOX", "(UIDNEXT UIDVALIDITY)", deadline);
        if (!status) return std::unexpected(imap_error(status.error()));
        if (auto it = status->items.find("UIDNEXT"); it != status->items.end() && it->second <= UINT32_MAX)
            uidnext = static_cast<std::uint32_t>(it->second);
    }
    if (!uidnext || *uidnext == 0)
        return std::unexpected(
            mail_error_text("IMAP (entrada): o servidor não informou o UIDNEXT da Caixa de Entrada."));

    const Mark now{uidvalidity, *uidnext};
    if (!stored || stored->uidvalidity != uidvalidity || *uidnext < stored->uidnext) return InboxNews{{}, now};
    // Nothing was added since the mark, so no mark is returned and no search is sent.
    if (*uidnext == stored->uidnext) return InboxNews{};

    // With a stored UIDNEXT of 100 and 105 now, the range is 100 to 104. The checks above ensure
    // that last is not below first.
    const std::uint32_t first = stored->uidnext, last = *uidnext - 1;
    auto found = session.uid_search("UID " + std::to_string(first) + ":" + std::to_string(last) + " UNSEEN", deadline);
    if (!found) return std::unexpected(imap_error(found.error()));
    // Highest UID first, so the cap below keeps the newest. UIDs outside the range are dropped,
    // whatever the server answers.
    std::set<std::uint32_t, std::greater<>> uids;
    for (auto uid : *found)
        if (uid >= first && uid <= last) uids.insert(uid);
    // The new messages are already read or gone; the mark still advances past them.
    if (uids.empty()) return InboxNews{{}, now};

    std::string set;
    std::set<std::uint32_t> asked;
    for (auto uid : uids) {
        // With 80 unseen messages the 50 highest UIDs are asked for; the mark moves past the other
        // 30 as well.
        if (asked.size() == kMaxNewMessages) break;
        asked.insert(uid);
        set += (set.empty() ? "" : ",") + std::to_string(uid);
    }
    // Read as a folder page reads its rows, so that one message the client
    // cannot read whole is announced with what could be read.
    auto found_rows = fetch_summaries(
        session, set, true, [](std::uint32_t) { return true; }, account_id, "INBOX", uidvalidity, deadline);
    if (!found_rows) return std::unexpected(found_rows.error());
    InboxNews news{{}, now};
    // A message may have been read between the search and the fetch, and rows that were not asked
    // for are skipped.
    for (auto& s : *found_rows)
        if (!s.seen && asked.contains(s.uid)) news.messages.push_back(std::move(s));
    std::stable_sort(news.messages.begin(), news.messages.end(),
                     [](const auto& a, const auto& b) { return a.uid > b.uid; });
    return news;
}

std::vector<AccountOutcome<InboxNews>> check_new_for_accounts(ImapSessionRegistry& registry,
                                                              std::span<const AccountRunInput> inputs,
                                                              std::span<const std::optional<Mark>> marks) {
    return run_for_accounts<InboxNews>(
        registry, inputs, std::chrono::seconds(30),
        [&](const model::MailAccount& account, net::imap::Client& client, net::Deadline deadline) {
            // The run hands over the account of inputs[k]; its mark is marks[k].
            std::optional<Mark> mark;
            // Matched by address, not by id: the run must pass the very element of inputs. A copy
            // would match nothing and be treated as a first check, as would an input beyond the
            // end of marks.
            for (std::size_t k = 0; k < inputs.size(); ++k)
                if (&inputs[k].account == &account && k < marks.size()) mark = marks[k];
            return check_inbox_news(client, account.id, mark, deadline);
        });
}

}  // namespace kelo::mail
