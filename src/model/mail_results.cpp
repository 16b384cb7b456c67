#include "model/mail_results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json write_picked_attachment(const std::vector<PickedAttachment>& list) { return json::to_ordered(list); }

ordered_json mail_oauth_provider_to_json(const std::optional<MailOAuthProvider>& provider) {
    return json::to_ordered(provider);
}

ordered_json mail_account_to_json(const MailAccount& a) { return json::to_ordered(a); }

ordered_json mail_message_to_json(const MailMessage& m) { return json::to_ordered(m); }

ordered_json unified_mail_list_to_json(const UnifiedMailList& l) { return json::to_ordered(l); }

ordered_json new_mail_report_to_json(const NewMailReport& r) { return json::to_ordered(r); }

ordered_json mail_page_to_json(const MailPage& p) { return json::to_ordered(p); }

}  // namespace kelo::model

KELO_JSON_INSTANTIATE_CODEC(kelo::model::PickedAttachment);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::UnifiedMailList);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::NewMailReport);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailPage);
