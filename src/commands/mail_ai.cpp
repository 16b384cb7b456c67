/*
 * Exposes the mail assistant as commands: drafting, card suggestions, message links and the upload
 * of a message to the back end. The plain functions hand over to mail_ai, and the overloads taking
 * a Context unpack the JSON arguments and fetch what those functions need. The AI calls use
 * nothing but their arguments, the link calls work on the app's stores, and an upload needs the
 * mail state, the sign-in state and the REST client together. Two upload commands, for cards and
 * for conversation messages, meet in one plain function and differ in collection and target id.
 */
#include "commands/mail_ai.h"

#include "api/backend_target.h"
#include "api/rest_client.h"
#include "commands/catalogue.h"
#include "commands/mail_listing.h"
#include "mail_ai/assistant.h"
#include "mail_ai/attach.h"
#include "mail_ai/attach_message.h"
#include "mail_ai/links.h"
#include "model/mail_ai_results.h"

namespace kelo::commands {
// Takes no app or state: the provider configuration comes with the request, so a draft depends on
// the arguments of its own call alone.
Result<model::MailDraft> mail_ai_draft(const providers::ProviderConfig& config,
                                       const model::MailDraftRequest& request) {
    return mail_ai::draft_mail(config, request);
}

Result<model::CardSuggestion> mail_ai_suggest_card(const providers::ProviderConfig& config,
                                                   const model::CardSuggestRequest& request) {
    return mail_ai::suggest_card(config, request);
}

// The link is taken by value so that it can be moved on; link_card then owns a copy it may
// complete without touching the caller's.
Result<void> mail_link_card(fw::App& app, model::MailCardLink link) {
    return mail_ai::link_card(app.stores(), std::move(link));
}

Result<void> mail_link_request(fw::App& app, model::MailRequestLink link) {
    return mail_ai::link_request(app.stores(), std::move(link));
}

// A failure to load comes back as a failure, so an empty list means that no link is stored.
Result<std::vector<model::MailCardLink>> mail_card_links(fw::App& app) {
    return mail_ai::load_card_links(app.stores());
}

Result<std::vector<model::MailRequestLink>> mail_request_links(fw::App& app) {
    return mail_ai::load_request_links(app.stores());
}

// The client is reduced to a BackendTarget before the call, so attach_message gets the target and
// not the client itself. Its error is returned unchanged, without the user_text step other mail
// commands need.
Result<std::string> mail_attach_to_document(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                            api::RestClient& client, std::string_view collection,
                                            const mail::MessageKey& key, std::string_view target_id) {
    return mail_ai::attach_message(app, state, signin, api::BackendTarget::of(client), collection, key, target_id);
}

// ------------------------------------------------------------ the commands

struct MailAiDraftArgs {
    providers::ProviderConfig provider_config;
    model::MailDraftRequest request;
};
// The first text names the record, the others are the JSON keys. Here they are camel case while
// the members use underscores, so each pair is tied together by its member pointer and not by
// spelling.
constexpr auto json_record(kelo::json::Tag<MailAiDraftArgs>) {
    using A = MailAiDraftArgs;
    return kelo::json::record<A>("MailAiDraftArgs", kelo::json::field("providerConfig", &A::provider_config),
                                 kelo::json::field("request", &A::request));
}
// Same shape as the draft arguments, but with its own request type; the two are kept as separate
// records so that either can change alone.
struct MailAiSuggestCardArgs {
    providers::ProviderConfig provider_config;
    model::CardSuggestRequest request;
};
constexpr auto json_record(kelo::json::Tag<MailAiSuggestCardArgs>) {
    using A = MailAiSuggestCardArgs;
    return kelo::json::record<A>("MailAiSuggestCardArgs", kelo::json::field("providerConfig", &A::provider_config),
                                 kelo::json::field("request", &A::request));
}
// The first four members together name one message. An IMAP uid is only meaningful within its
// folder and under the uidvalidity it was read with, so they have to travel as a set.
struct MailAttachToCardArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    std::string card_id;
};
constexpr auto json_record(kelo::json::Tag<MailAttachToCardArgs>) {
    using A = MailAttachToCardArgs;
    return kelo::json::record<A>("MailAttachToCardArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder),
                                 kelo::json::field("uidvalidity", &A::uidvalidity), kelo::json::field("uid", &A::uid),
                                 kelo::json::field("cardId", &A::card_id));
}
// Differs from the card arguments in the target alone: `message_doc_id` is the back end's
// conversation message, while `uid` belongs to the mail being uploaded.
struct MailAttachToMessageArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    std::string message_doc_id;
};
constexpr auto json_record(kelo::json::Tag<MailAttachToMessageArgs>) {
    using A = MailAttachToMessageArgs;
    return kelo::json::record<A>("MailAttachToMessageArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder),
                                 kelo::json::field("uidvalidity", &A::uidvalidity), kelo::json::field("uid", &A::uid),
                                 kelo::json::field("messageDocId", &A::message_doc_id));
}
// The link sits under a "link" key instead of being spread over the top level, so the arguments
// read {"link": {...}}.
struct MailLinkCardArgs {
    model::MailCardLink link;
};
constexpr auto json_record(kelo::json::Tag<MailLinkCardArgs>) {
    return kelo::json::record<MailLinkCardArgs>("MailLinkCardArgs", kelo::json::field("link", &MailLinkCardArgs::link));
}
struct MailLinkRequestArgs {
    model::MailRequestLink link;
};
constexpr auto json_record(kelo::json::Tag<MailLinkRequestArgs>) {
    return kelo::json::record<MailLinkRequestArgs>("MailLinkRequestArgs",
                                                   kelo::json::field("link", &MailLinkRequestArgs::link));
}

using MailSignIn = mail::MailSignInState;

// The context is unnamed because nothing is drawn from it; the types of the two arguments lead the
// inner call to the plain overload.
Result<model::MailDraft> mail_ai_draft(Context&, const MailAiDraftArgs& a) {
    return mail_ai_draft(a.provider_config, a.request);
}
Result<model::CardSuggestion> mail_ai_suggest_card(Context&, const MailAiSuggestCardArgs& a) {
    return mail_ai_suggest_card(a.provider_config, a.request);
}
// The three types listed for `with` must match the lambda's parameters in order.
Result<std::string> mail_attach_to_card(Context& c, const MailAttachToCardArgs& a) {
    return c.with<mail::MailState, MailSignIn, api::RestClient>(
        [&](mail::MailState& m, MailSignIn& s, api::RestClient& r) {
            // The braces build the MessageKey by position. `uidvalidity` and `uid` have the same
            // type, so swapping them would still compile and name a different message.
            return mail_attach_to_document(c.app, m, s, r, mail_ai::kCardCollection,
                                           {a.account_id, a.folder, a.uidvalidity, a.uid}, a.card_id);
        });
}
// Follows the card command step for step, with the message collection and the id of a conversation
// message as the target.
Result<std::string> mail_attach_to_message(Context& c, const MailAttachToMessageArgs& a) {
    return c.with<mail::MailState, MailSignIn, api::RestClient>(
        [&](mail::MailState& m, MailSignIn& s, api::RestClient& r) {
            return mail_attach_to_document(c.app, m, s, r, mail_ai::kMessageCollection,
                                           {a.account_id, a.folder, a.uidvalidity, a.uid}, a.message_doc_id);
        });
}
Result<std::vector<model::MailCardLink>> mail_card_links(Context& c, const NoArgs&) { return mail_card_links(c.app); }
// `a` is const, so the link is copied into the by-value parameter here; the plain overload then
// moves that copy on.
Result<void> mail_link_card(Context& c, const MailLinkCardArgs& a) { return mail_link_card(c.app, a.link); }
Result<void> mail_link_request(Context& c, const MailLinkRequestArgs& a) { return mail_link_request(c.app, a.link); }
Result<std::vector<model::MailRequestLink>> mail_request_links(Context& c, const NoArgs&) {
    return mail_request_links(c.app);
}

// The texts are the names the commands are registered under, and each must stay paired with its
// function. The two attach commands have no plain overload of their own name; the rest do, and the
// entry takes the one with a Context.
std::span<const Command> mail_ai_commands() {
    static const Command list[] = {
        command("mail_ai_draft", Runs::Task, &mail_ai_draft),
        command("mail_ai_suggest_card", Runs::Task, &mail_ai_suggest_card),
        command("mail_attach_to_card", Runs::Task, &mail_attach_to_card),
        command("mail_attach_to_message", Runs::Task, &mail_attach_to_message),
        command("mail_card_links", Runs::Task, &mail_card_links),
        command("mail_link_card", Runs::Task, &mail_link_card),
        command("mail_link_request", Runs::Task, &mail_link_request),
        command("mail_request_links", Runs::Task, &mail_request_links),
    };
    return list;
}

}  // namespace kelo::commands
