/*
 * Turns command results into key-ordered JSON values for the dispatcher. The typed writers hand
 * their argument to json::to_ordered, which works from the record and enum descriptions beside the
 * types, so a key is renamed or moved there and not here. Two functions differ: write_model_pairs
 * builds its arrays by hand, and value_to_json_text copies a value that is already JSON. The lines
 * at the end compile the codecs that the header declares extern.
 */
#include "model/results.h"

namespace kelo::model {

using nlohmann::ordered_json;

ordered_json write_picked_attachment(const std::vector<PickedAttachment>& list) { return json::to_ordered(list); }

ordered_json write_calendar_event_item(const std::vector<CalendarEventItem>& list) { return json::to_ordered(list); }

ordered_json write_conversation_summary(const std::vector<ConversationSummary>& list) { return json::to_ordered(list); }

// ModelPair has no json_record, so its form is fixed here: id "m1" with label "Model 1" becomes
// ["m1", "Model 1"].
ordered_json write_model_pairs(const std::vector<ModelPair>& list) {
    // A default-constructed value would be null, so array() is what makes an empty list come out
    // as [].
    ordered_json out = ordered_json::array();
    for (const auto& m : list) {
        out.push_back(ordered_json::array({json::to_ordered(m.id), json::to_ordered(m.label)}));
    }
    return out;
}

ordered_json mail_oauth_provider_to_json(const std::optional<MailOAuthProvider>& provider) {
    return json::to_ordered(provider);
}

ordered_json optional_text_to_json(const std::optional<std::string>& text) { return json::to_ordered(text); }

ordered_json api_explorer_response_to_json(const ApiExplorerResponse& r) { return json::to_ordered(r); }

ordered_json provider_check_to_json(const ProviderCheckResult& r) { return json::to_ordered(r); }

ordered_json identity_status_to_json(const IdentityStatus& s) { return json::to_ordered(s); }

// results.h describes no JSON for MailAccount or MailMessage, and the list at the end has no codec
// line for them.
ordered_json mail_account_to_json(const MailAccount& a) { return json::to_ordered(a); }

ordered_json mail_message_to_json(const MailMessage& m) { return json::to_ordered(m); }

ordered_json oauth_sign_in_result_to_json(const OAuthSignInResult& r) { return json::to_ordered(r); }

ordered_json unified_mail_list_to_json(const UnifiedMailList& l) { return json::to_ordered(l); }

ordered_json card_suggestion_to_json(const CardSuggestion& s) { return json::to_ordered(s); }

ordered_json google_client_info_to_json(const GoogleClientInfo& i) { return json::to_ordered(i); }

ordered_json new_mail_report_to_json(const NewMailReport& r) { return json::to_ordered(r); }

ordered_json mail_page_to_json(const MailPage& p) { return json::to_ordered(p); }

ordered_json mail_draft_to_json(const MailDraft& d) { return json::to_ordered(d); }

ordered_json cal_sync_report_to_json(const CalSyncReport& r) { return json::to_ordered(r); }

ordered_json cal_google_status_to_json(const CalGoogleStatus& s) { return json::to_ordered(s); }

ordered_json chat_reply_to_json(const ChatReply& r) { return json::to_ordered(r); }

ordered_json value_to_json_text(const nlohmann::json& v) {
    // nlohmann::json keeps object members in a sorted map, so the copy into
    // an insertion-ordered value lists them in ascending byte order.
    return ordered_json(v);
}

}  // namespace kelo::model

// Each line pairs with a KELO_JSON_EXTERN_CODEC line in results.h, so a record added to or removed
// from one list has to change in the other as well.
KELO_JSON_INSTANTIATE_CODEC(kelo::model::PickedAttachment);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalendarEventItem);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ConversationSummary);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ApiExplorerResponse);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ProviderHint);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ProviderCheckResult);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::IdentityStatus);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::OAuthSignInResult);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::UnifiedMailList);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::NewMailReport);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailPage);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CardSuggestion);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::GoogleClientInfo);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::MailDraft);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalSyncReport);
// A record nested in another has a line of its own ahead of its holder: CalendarChoice before
// CalGoogleStatus, ChatUsage before ChatReply.
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalendarChoice);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::CalGoogleStatus);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ChatUsage);
KELO_JSON_INSTANTIATE_CODEC(kelo::model::ChatReply);
