#pragma once
// The mail cache's folder lists and message summaries: an account's folder
// list, a folder's summaries replaced after each successful listing, a page of
// a folder newest first for when the server cannot be reached, flag changes
// and the removal of one message. Each summary has a full-text row (subject,
// "name address" of the sender, body; a long body in parts, search_parts.h)
// under the same rowid; a listing writes it only when subject or sender
// changed and never erases a stored body.
//
// Each operation locks the cache for its whole run (cache.h). Stored JSON
// that no longer reads as its record counts as absent and is left out of
// lists; it is neither repaired nor removed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/cache/cache.h"
#include "model/mail_message.h"
#include "model/mail_results.h"

namespace kelo::mail {

// A message everywhere in the cache: account, folder path, UIDVALIDITY, UID.
struct MessageKey {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;

    static MessageKey of(const model::MailSummary& s) { return {s.account_id, s.folder, s.uidvalidity, s.uid}; }
};

// Replaces the account's whole folder list.
Result<void> cache_put_folders(MailCache& cache, std::string_view account_id,
                               std::span<const model::MailFolder> folders);
// The stored list in its order; none when there is none or it is unreadable.
Result<std::optional<std::vector<model::MailFolder>>> cache_get_folders(MailCache& cache, std::string_view account_id);

// A stretch of UIDs, both ends included.
struct UidSpan {
    std::uint32_t low = 0;
    std::uint32_t high = UINT32_MAX;

    bool operator==(const UidSpan&) const = default;
};

// The UIDs a page read from the server covers without a gap: from its
// lowest to its highest, open upwards for the folder's newest page (offset
// 0) and downwards for its oldest; none for an empty page. (A page is one
// run of sequence numbers, and UIDs rise with them.)
std::optional<UidSpan> listed_span(const model::MailPage& page);

// All or nothing. With a non-empty list, everything of the folder under
// another UIDVALIDITY than the first summary's goes (summaries, messages,
// search rows); the summaries are then stored. Summaries of the same
// UIDVALIDITY that are not in the list stay, except, with `listed`, those
// whose UID lies in that span: the server no longer holds them, so they go
// as well. An empty list changes nothing.
Result<void> cache_replace_folder_page(MailCache& cache, std::string_view account_id, std::string_view folder,
                                       std::span<const model::MailSummary> summaries,
                                       std::optional<UidSpan> listed = std::nullopt);

// Newest date first, the higher UID first within one date. `total` counts
// every cached summary of the folder (unreadable ones too); none when the
// folder has none.
Result<std::optional<model::MailPage>> cache_page_summaries(MailCache& cache, std::string_view account_id,
                                                            std::string_view folder, std::uint32_t offset,
                                                            std::uint32_t limit);

// Sets the given flags in the stored summary; a summary that is not cached
// (or unreadable) is no error.
Result<void> cache_update_summary(MailCache& cache, const MessageKey& key, std::optional<bool> seen,
                                  std::optional<bool> flagged);

// Removes the message's search row, summary and stored message; a message
// that is not cached is no error.
Result<void> cache_delete_message(MailCache& cache, const MessageKey& key);

// Inner steps of an operation that already holds the cache (and its
// transaction): the summary stored (its rowid that of its date, see
// cache_order.h; an existing row keeps it unless its date changed), and its
// full-text row brought in line. Without `body` the current row's body is
// kept (empty when there is none).
Result<std::int64_t> cache_upsert_summary(sqlite::Database& db, const model::MailSummary& summary);
Result<void> cache_upsert_search_row(sqlite::Database& db, std::int64_t rowid, const model::MailSummary& summary,
                                     std::optional<std::string_view> body);

// The summaries in the JSON column 0 of the statement's rows, in order;
// rows that cannot be read are left out.
Result<std::vector<model::MailSummary>> read_summary_rows(sqlite::Statement& st);

// Binds the key as ?1 to ?4.
sqlite::SqlResult<void> bind_key(sqlite::Statement& st, const MessageKey& key);

}  // namespace kelo::mail
