#pragma once
// Messages read in full, kept in the mail cache so they can be shown again
// without the server, and the full-text search over the cached summaries.
// A stored message brings its summary and puts its plain-text body into the
// summary's full-text row (a long body into parts of it, search_parts.h).
// The search runs on the cache alone.
//
// The user's query never reaches SQLite as query syntax: it is cut into
// words (letters, digits, and "-", ".", "@", "_" inside a word), each word
// becomes a quoted prefix term, and the terms are bound as one parameter.
// Quotes, parentheses, "*", "^", ":" and words such as AND, OR, NOT or NEAR
// are therefore plain text to search for, never operators.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/cache/cache.h"
#include "mail/cache/cache_summaries.h"
#include "model/mail_message.h"

namespace kelo::mail {

inline constexpr int kSearchLimit = 100;

// Stores the messages whole (their `offline` cleared), with their summaries
// and full-text rows carrying their text bodies, in one transaction: all or
// nothing.
Result<void> cache_put_messages(MailCache& cache, std::span<const model::MailMessage> messages);
Result<void> cache_put_message(MailCache& cache, const model::MailMessage& message);

// The stored message, or none when it is not cached or no longer readable.
Result<std::optional<model::MailMessage>> cache_get_message(MailCache& cache, const MessageKey& key);

// The words of a query, in order.
std::vector<std::string> search_tokens(std::string_view query);
// The full-text query term of each word: "\"word\"*".
std::vector<std::string> search_terms(std::string_view query);
// The full-text query of those words: their terms joined by one blank;
// empty when the query has no words.
std::string search_match_expression(std::string_view query);

// Summaries of any cached folder of the given accounts (every account when
// the list is empty) whose subject, sender or body hold every word of the
// query as a word prefix (accents and letter case ignored); newest first, at
// most kSearchLimit. A query without words gives an empty list without
// touching the database.
Result<std::vector<model::MailSummary>> cache_search(MailCache& cache, std::string_view query,
                                                     std::span<const std::string> account_ids);

}  // namespace kelo::mail
