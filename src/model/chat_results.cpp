/*
 * Holds the single instantiation of the JSON codecs for the chat records.
 */
#include "model/chat_results.h"

KELO_JSON_INSTANTIATE_CODEC(kelo::model::ConversationSummary);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ChatUsage);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ChatReply);
