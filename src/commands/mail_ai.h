#pragma once
// The mail assistant's commands: an AI draft or card suggestion for a
// message, the links of messages to cards and requests, and the upload of a
// message as ".eml" to a card or a conversation message of the back end.
#include <string>
#include <string_view>
#include <vector>

#include "api/rest_client.h"
#include "core/result.h"
#include "framework/app.h"
#include "mail/cache/cache_summaries.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_ai_records.h"
#include "model/mail_ai_results.h"
#include "providers/config.h"

namespace kelo::commands {

// mail_ai::draft_mail
Result<model::MailDraft> mail_ai_draft(const providers::ProviderConfig& config, const model::MailDraftRequest& request);
// mail_ai::suggest_card
Result<model::CardSuggestion> mail_ai_suggest_card(const providers::ProviderConfig& config,
                                                   const model::CardSuggestRequest& request);

// The link is checked (Message-ID, card or request and thread) and a blank
// created_at gets the current time.
Result<void> mail_link_card(fw::App& app, model::MailCardLink link);
Result<void> mail_link_request(fw::App& app, model::MailRequestLink link);
// The stored links, oldest first.
Result<std::vector<model::MailCardLink>> mail_card_links(fw::App& app);
Result<std::vector<model::MailRequestLink>> mail_request_links(fw::App& app);

// -> the stored file's id. The message is read over the account's session
// without marking it read, and uploaded into `collection` ("kanban-cards" or
// "conversation-messages") under the trimmed `target_id`.
Result<std::string> mail_attach_to_document(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                            api::RestClient& client, std::string_view collection,
                                            const mail::MessageKey& key, std::string_view target_id);

}  // namespace kelo::commands
