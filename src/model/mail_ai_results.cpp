/*
 * Holds the single instantiation of the JSON codecs for card proposals and drafts.
 */
#include "model/mail_ai_results.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::CardSuggestion);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailDraft);
