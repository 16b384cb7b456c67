#include "commands/mail_ai.h"

#include "api/backend_target.h"
#include "commands/mail_listing.h"
#include "mail/mailbox/account_steps.h"
#include "mail/messages/message_ops.h"
#include "mail_ai/assistant.h"
#include "mail_ai/attach.h"
#include "mail_ai/links.h"
#include "model/mail_ai_results.h"
#include "text/unicode_space.h"

namespace kelo::commands {
namespace {

using OrderedJson = nlohmann::ordered_json;

}  // namespace

Result<OrderedJson> mail_ai_draft(const providers::ProviderConfig& config, const model::MailDraftRequest& request) {
    auto draft = mail_ai::draft_mail(config, request);
    if (!draft) return fail(std::move(draft.error()));
    return model::mail_draft_to_json(*draft);
}

Result<OrderedJson> mail_ai_suggest_card(const providers::ProviderConfig& config,
                                         const model::CardSuggestRequest& request) {
    auto suggestion = mail_ai::suggest_card(config, request);
    if (!suggestion) return fail(std::move(suggestion.error()));
    return model::card_suggestion_to_json(*suggestion);
}

Result<OrderedJson> mail_link_card(fw::App& app, model::MailCardLink link) {
    if (text::is_unicode_blank(link.message_id))
        return fail("Esta mensagem não tem Message-ID; não dá para vinculá-la ao cartão.");
    if (text::is_unicode_blank(link.card_id)) return fail("Cartão inválido.");
    if (text::is_unicode_blank(link.created_at)) link.created_at = mail_ai::link_time_now();
    if (auto saved = mail_ai::add_card_link(app.stores(), std::move(link)); !saved) return fail(saved.error());
    return nullptr;
}

Result<OrderedJson> mail_link_request(fw::App& app, model::MailRequestLink link) {
    if (text::is_unicode_blank(link.message_id))
        return fail("Esta mensagem não tem Message-ID; não dá para vinculá-la ao pedido.");
    if (text::is_unicode_blank(link.kanban_id) || text::is_unicode_blank(link.thread_id))
        return fail("Pedido inválido.");
    if (text::is_unicode_blank(link.created_at)) link.created_at = mail_ai::link_time_now();
    if (auto saved = mail_ai::add_request_link(app.stores(), std::move(link)); !saved) return fail(saved.error());
    return nullptr;
}

Result<OrderedJson> mail_card_links(fw::App& app) {
    auto links = mail_ai::load_card_links(app.stores());
    if (!links) return fail(links.error());
    return record_array(*links);
}

Result<OrderedJson> mail_request_links(fw::App& app) {
    auto links = mail_ai::load_request_links(app.stores());
    if (!links) return fail(links.error());
    return record_array(*links);
}

Result<OrderedJson> mail_attach_to_document(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                            api::RestClient& client, std::string_view collection,
                                            const mail::MessageKey& key, std::string_view target_id) {
    target_id = text::trim_unicode_space(target_id);
    if (auto bad = mail_ai::check_attach_target(collection, target_id)) return fail(std::move(*bad));
    auto access = mail::account_access(app, signin, key.account_id);
    if (!access) return fail(mail::user_text(access.error()));
    auto fetched = state.sessions.with_session(
        access->account, access->login, mail::kImapMessageLimit, [&](net::imap::Client& c, net::Deadline d) {
            return mail::fetch_full_message(c, key.account_id, key.folder, key.uidvalidity, key.uid, false, d);
        });
    if (!fetched) return fail(mail::user_text(fetched.error()));
    // The session is released: the upload runs without it.
    auto target = api::BackendTarget::of(client);
    if (fetched->raw.empty()) return fail("O servidor devolveu a mensagem vazia; não há o que anexar.");
    auto file_id = mail_ai::upload_eml(target, collection, target_id, mail_ai::eml_file_name(fetched->summary.subject),
                                       fetched->raw);
    if (!file_id) return fail(mail_ai::attach_error_text(file_id.error()));
    return OrderedJson(std::move(*file_id));
}

}  // namespace kelo::commands
