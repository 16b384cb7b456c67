#pragma once
// The records the page reads that no command's declaration names: the
// answers of commands that still write their answer as a JSON value of their
// own, and the payloads of the chat's events. tools/command_types declares
// them beside the command map, from the same records the native side writes
// them with, so that the page takes them from there. An answer leaves this
// list when its commands answer it by type (the map then names it itself).
#include <vector>

#include "api/file_store.h"
#include "chat/conversation.h"
#include "chat/events.h"
#include "commands/page_types.h"
#include "model/api_results.h"
#include "model/calendar_results.h"
#include "model/chat_results.h"
#include "model/mail_account.h"
#include "model/mail_ai_results.h"
#include "model/mail_message.h"
#include "model/mail_results.h"
#include "model/provider_results.h"
#include "model/session_results.h"
#include "model/signin_results.h"
#include "session/record.h"

namespace kelo::tools {

template <class... R>
void describe_answers(commands::PageTypes& types) {
    (commands::page_type<R>(types, commands::Direction::Answer), ...);
}

inline void describe_page_records(commands::PageTypes& types) {
    describe_answers<
        // The back end's requests and files
        model::ApiExplorerResponse, api::CollectionUploadResponse, api::EntityUploadResponse,
        // Session and identity
        session::SessionInfo, model::IdentityStatus,
        // Model providers
        model::ProviderCheckResult,
        // Chat and conversations
        chat::Conversation, model::ConversationSummary, model::ChatReply,
        // Mail and its sign-in
        model::MailAccount, model::MailFolder, model::MailMessage, model::MailPage, model::UnifiedMailList,
        model::NewMailReport, model::PickedAttachment, model::OAuthSignInResult, model::GoogleClientInfo,
        model::MailDraft, model::CardSuggestion,
        // Calendar
        model::CalendarEventItem, model::CalSyncReport, model::CalGoogleStatus,
        // The chat's events
        chat::ChatChunkPayload, chat::ChatToolCallPayload, chat::ChatToolResultPayload, chat::ChatUsagePayload>(types);
}

}  // namespace kelo::tools
