#include "model/mail_ai_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json card_suggestion_to_json(const CardSuggestion& s) { return json::to_ordered(s); }

ordered_json mail_draft_to_json(const MailDraft& d) { return json::to_ordered(d); }

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::CardSuggestion);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailDraft);
