#include "model/chat_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json write_conversation_summary(const std::vector<ConversationSummary>& list) { return json::to_ordered(list); }

ordered_json chat_reply_to_json(const ChatReply& r) { return json::to_ordered(r); }

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::ConversationSummary);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ChatUsage);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ChatReply);
