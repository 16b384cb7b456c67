#pragma once
// Reading the model's answers: the mail body of a draft (fences and a
// subject line taken off) and the card suggestion (the first balanced JSON
// object in the answer, checked against the offered boards).
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/mail_ai_records.h"
#include "model/mail_ai_results.h"

namespace kelo::mail_ai {

// Only this much of an answer is searched for the suggestion's object.
inline constexpr std::size_t kSuggestionAnswerCap = 256 * 1024;
inline constexpr std::size_t kCardTitleChars = 80;

// The trimmed answer without a surrounding ``` fence and without a first
// line that begins "assunto:", "subject:" or "asunto:" (any case).
std::string clean_draft_reply(std::string_view answer);

// The suggestion in `answer` for `request`: a board, class or task type the
// request does not offer becomes null, a blank title falls back to the
// subject. "A IA não devolveu uma sugestão válida. Tente de novo." when no
// "{" of the (capped) answer starts a balanced JSON object. The work is
// bounded: candidates are tried until a fixed multiple of the capped
// answer has been scanned.
Result<model::CardSuggestion> parse_card_suggestion(std::string_view answer, const model::CardSuggestRequest& request);

// White space collapsed to single blanks, then at most 80 characters
// without trailing white space.
std::string card_title_text(std::string_view text);

}  // namespace kelo::mail_ai
