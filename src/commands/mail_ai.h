#pragma once
// The mail assistant's commands: an AI draft or card suggestion for a
// message, the links of messages to cards and requests, and the upload of a
// message as ".eml" to a card or a conversation message of the back end.
#include <nlohmann/json.hpp>

#include <string_view>

#include "api/rest_client.h"
#include "core/result.h"
#include "framework/app.h"
#include "mail/cache/cache_summaries.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_ai_records.h"
#include "providers/config.h"

namespace kelo::commands {

// -> {"body"} (mail_ai::draft_mail)
Result<nlohmann::ordered_json> mail_ai_draft(const providers::ProviderConfig& config,
                                             const model::MailDraftRequest& request);
// -> CardSuggestion (mail_ai::suggest_card)
Result<nlohmann::ordered_json> mail_ai_suggest_card(const providers::ProviderConfig& config,
                                                    const model::CardSuggestRequest& request);

// -> null; the link is checked (Message-ID, card or request and thread) and
// a blank created_at gets the current time.
Result<nlohmann::ordered_json> mail_link_card(fw::App& app, model::MailCardLink link);
Result<nlohmann::ordered_json> mail_link_request(fw::App& app, model::MailRequestLink link);
// -> the stored links, oldest first.
Result<nlohmann::ordered_json> mail_card_links(fw::App& app);
Result<nlohmann::ordered_json> mail_request_links(fw::App& app);

// -> the stored file's id. The message is read over the account's session
// without marking it read, and uploaded into `collection` ("kanban-cards" or
// "conversation-messages") under the trimmed `target_id`.
Result<nlohmann::ordered_json> mail_attach_to_document(fw::App& app, mail::MailState& state,
                                                       mail::MailSignInState& signin, api::RestClient& client,
                                                       std::string_view collection, const mail::MessageKey& key,
                                                       std::string_view target_id);

}  // namespace kelo::commands
