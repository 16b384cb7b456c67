/*
 * Saves an attachment of a stored message to disk and collects attachments for a mail being
 * written. Saving runs in a fixed order: fetch the message, find the attachment, ask for a path,
 * write, then record the file as downloaded. Picking and forwarding both register entries in the
 * mail state's pending store, one from chosen paths and the other from parts of a stored message.
 * The overloads taking a Context at the end turn JSON arguments into calls of these functions.
 */
#include "commands/mail_attachments.h"

#include <fmt/format.h>

#include "commands/catalogue.h"
#include "framework/dialogs.h"
#include "mail/mailbox/mailbox_reads.h"
#include "mail/messages/attachment_save.h"
#include "mail/messages/message_detail.h"
#include "mail/messages/message_ops.h"
#include "mail/sending/outgoing_message.h"
#include "mail/sending/pending_attachments.h"
#include "model/mail_results.h"

namespace kelo::commands {

// Example: "../.notes.txt" is cut to ".notes.txt" after the last slash; if cleaning leaves that
// alone, the leading dot goes and "notes.txt" is offered.
std::string attachment_file_name(std::string_view name) {
    // Both separators count on every platform, because the name comes from the mail and may have
    // been written on another system.
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string cleaned = mail::clean_attachment_name(name);
    // Nothing but dots, or nothing at all, gives npos, and the fixed name stands in.
    const auto first = cleaned.find_first_not_of('.');
    if (first == std::string::npos) return "anexo";
    // Cleaned a second time because dropping the dots can expose a new start: ".. a" would leave "
    // a".
    return mail::clean_attachment_name(std::string_view(cleaned).substr(first));
}

Result<std::optional<std::string>> mail_save_attachment(fw::App& app, mail::MailState& state,
                                                        mail::MailSignInState& signin, const mail::MessageKey& message,
                                                        std::uint32_t index) {
    // Fetched before the dialog opens, so a message that cannot be read fails without asking the
    // user for a path.
    auto stored = mail::fetch_stored_message(app, state, signin, message);
    if (!stored) return fail(mail::user_text(stored.error()));
    // Checks the index, again ahead of the dialog, and supplies the file name to suggest.
    auto found = mail::find_attachment_info(stored->raw, index);
    if (!found) return fail(found.error());

    fw::Dialogs* dialogs = app.dialogs();
    // No dialog and a cancelled one both end as success with an empty value, so the caller must
    // not take success alone as a saved file.
    if (!dialogs) return std::optional<std::string>();
    fw::SaveOptions options;
    options.default_path = attachment_file_name(found->filename);
    auto chosen = dialogs->save(options);
    if (!chosen) return std::optional<std::string>();

    // The path as text is made once and serves both the failure message and the answer.
    const std::string shown = mail::path_text(*chosen);
    if (auto written = mail::save_attachment(stored->raw, index, *chosen); !written)
        return fail(fmt::format("Não consegui gravar o anexo em {}: {}", shown, written.error()));
    // Reached after a successful write only, so a failed save is not remembered as a download.
    app.remember_downloaded_file(*chosen);
    return std::optional<std::string>(shown);
}

Result<std::vector<model::PickedAttachment>> mail_pick_attachments(fw::App& app, mail::MailState& state) {
    fw::Dialogs* dialogs = app.dialogs();
    if (!dialogs) return std::vector<model::PickedAttachment>();
    fw::OpenOptions options;
    options.multiple = true;
    const auto paths = dialogs->open(options);
    // All paths are checked before any is registered: one relative path refuses the whole choice
    // and adds nothing to the pending entries. A cancelled dialog gives no paths, skips the loop
    // and registers an empty list.
    for (const auto& path : paths)
        if (!path.is_absolute()) return fail(fmt::format("Caminho inválido: {}", mail::path_text(path)));
    return mail::register_picked_files(state.pending, paths);
}

// Returns a bare vector, as this step has no failure to report; it needs neither app nor sign-in
// state.
std::vector<model::PickedAttachment> mail_forward_attachments(mail::MailState& state, const mail::MessageKey& message,
                                                              const std::vector<model::MailAttachment>& attachments) {
    return mail::register_message_parts(state.pending, message, attachments);
}

// ------------------------------------------------------------ the commands

struct MailSaveAttachmentArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    std::uint32_t index = 0;
};
constexpr auto json_record(kelo::json::Tag<MailSaveAttachmentArgs>) {
    using A = MailSaveAttachmentArgs;
    return kelo::json::record<A>("MailSaveAttachmentArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder),
                                 kelo::json::field("uidvalidity", &A::uidvalidity), kelo::json::field("uid", &A::uid),
                                 kelo::json::field("index", &A::index));
}
// The attachment descriptions come from the caller along with the message's key, which is why
// forwarding can work without reading the message again.
struct MailForwardAttachmentsArgs {
    std::string account_id;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::uint32_t uid = 0;
    std::vector<model::MailAttachment> attachments;
};
constexpr auto json_record(kelo::json::Tag<MailForwardAttachmentsArgs>) {
    using A = MailForwardAttachmentsArgs;
    return kelo::json::record<A>("MailForwardAttachmentsArgs", kelo::json::field("accountId", &A::account_id),
                                 kelo::json::field("folder", &A::folder),
                                 kelo::json::field("uidvalidity", &A::uidvalidity), kelo::json::field("uid", &A::uid),
                                 kelo::json::field("attachments", &A::attachments));
}

// `index` selects the attachment within the message and is kept apart from the four values that
// make up the key.
Result<std::optional<std::string>> mail_save_attachment(Context& c, const MailSaveAttachmentArgs& a) {
    return c.with<mail::MailState, mail::MailSignInState>([&](mail::MailState& m, mail::MailSignInState& s) {
        return mail_save_attachment(c.app, m, s, {a.account_id, a.folder, a.uidvalidity, a.uid}, a.index);
    });
}
Result<std::vector<model::PickedAttachment>> mail_pick_attachments(Context& c, const NoArgs&) {
    return c.with<mail::MailState>([&](mail::MailState& m) { return mail_pick_attachments(c.app, m); });
}
Result<std::vector<model::PickedAttachment>> mail_forward_attachments(Context& c, const MailForwardAttachmentsArgs& a) {
    // The return type is written out because the plain overload gives a bare vector while the
    // command has to answer with a Result; without it the lambda would return the vector type.
    return c.with<mail::MailState>([&](mail::MailState& m) -> Result<std::vector<model::PickedAttachment>> {
        return mail_forward_attachments(m, {a.account_id, a.folder, a.uidvalidity, a.uid}, a.attachments);
    });
}

// The array is static so that the returned span stays valid after the call.
std::span<const Command> mail_attachment_commands() {
    static const Command list[] = {
        command("mail_forward_attachments", Runs::Task, &mail_forward_attachments),
        command("mail_pick_attachments", Runs::Task, &mail_pick_attachments),
        command("mail_save_attachment", Runs::Task, &mail_save_attachment),
    };
    return list;
}

}  // namespace kelo::commands
