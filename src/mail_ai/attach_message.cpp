#include "mail_ai/attach_message.h"

#include "mail/error.h"
#include "mail/mailbox/mailbox_reads.h"
#include "mail_ai/attach.h"
#include "text/unicode_space.h"

namespace kelo::mail_ai {

Result<std::string> attach_message(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                   const api::BackendTarget& target, std::string_view collection,
                                   const mail::MessageKey& key, std::string_view target_id) {
    target_id = text::trim_unicode_space(target_id);
    if (auto bad = check_attach_target(collection, target_id)) return fail(std::move(*bad));
    auto fetched = mail::fetch_stored_message(app, state, signin, key);
    if (!fetched) return fail(mail::user_text(fetched.error()));
    if (fetched->raw.empty()) return fail("O servidor devolveu a mensagem vazia; não há o que anexar.");
    auto file_id = upload_eml(target, collection, target_id, eml_file_name(fetched->summary.subject), fetched->raw);
    if (!file_id) return fail(attach_error_text(file_id.error()));
    return std::move(*file_id);
}

}  // namespace kelo::mail_ai
