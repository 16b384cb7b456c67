#include "commands/mail_messages.h"

#include "commands/mail_listing.h"
#include "mail/mailbox/mailbox_changes.h"
#include "mail/mailbox/mailbox_reads.h"
#include "mail/mailbox/unified_inbox.h"
#include "model/mail_results.h"

namespace kelo::commands {

using OrderedJson = nlohmann::ordered_json;

Result<OrderedJson> mail_list_unified(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                      std::uint32_t limit) {
    auto list = mail::list_unified_inbox(app, state, signin, limit);
    if (!list) return fail(list.error());
    return model::unified_mail_list_to_json(*list);
}

Result<OrderedJson> mail_search(fw::App& app, mail::MailState& state, std::string_view query) {
    auto found = mail::search_messages(app, state, query);
    if (!found) return fail(found.error());
    return record_array(*found);
}

Result<OrderedJson> mail_list_messages(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                       std::string_view account_id, std::string_view folder, std::uint32_t offset,
                                       std::uint32_t limit) {
    auto page = mail::list_messages(app, state, signin, account_id, folder, offset, limit);
    if (!page) return fail(mail::user_text(page.error()));
    return model::mail_page_to_json(*page);
}

Result<OrderedJson> mail_get_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                     const mail::MessageKey& key, bool allow_remote_images) {
    auto message = mail::open_message(app, state, signin, key, allow_remote_images);
    if (!message) return fail(mail::user_text(message.error()));
    // The text and the HTML, a large message's bulk, are moved into the
    // answer rather than copied beside the message.
    std::string text = std::move(message->text);
    std::optional<std::string> html = std::move(message->html);
    message->html = html ? std::optional<std::string>("") : std::nullopt;
    OrderedJson answer = model::mail_message_to_json(*message);
    answer["text"] = std::move(text);
    if (html) answer["html"] = std::move(*html);
    return answer;
}

Result<OrderedJson> mail_set_flags(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                   const mail::MessageKey& key, std::optional<bool> seen, std::optional<bool> flagged) {
    auto done = mail::set_message_flags(app, state, signin, key, seen, flagged);
    if (!done) return fail(mail::user_text(done.error()));
    return OrderedJson(nullptr);
}

Result<OrderedJson> mail_delete_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                        const mail::MessageKey& key) {
    auto done = mail::delete_message(app, state, signin, key);
    if (!done) return fail(mail::user_text(done.error()));
    return OrderedJson(nullptr);
}

}  // namespace kelo::commands
