#pragma once
// Attachments of mail: one attachment of a stored message saved where the
// user chooses in the save dialog, and the attachments of a mail being
// written, chosen in the open dialog or passed on from a stored message
// (kept as pending entries until a send uses them).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "mail/cache/cache_summaries.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_message.h"
#include "model/mail_results.h"

namespace kelo::commands {

// The default name the save dialog offers for an attachment: its last path
// component, cleaned for a file name, without leading dots; "anexo" when
// nothing is left.
std::string attachment_file_name(std::string_view name);

// -> the saved file's path, or null when the user cancelled (or there is no
// dialog). The file is replaced whole: a failed write leaves an existing
// one as it was.
Result<std::optional<std::string>> mail_save_attachment(fw::App& app, mail::MailState& state,
                                                        mail::MailSignInState& signin, const mail::MessageKey& message,
                                                        std::uint32_t index);

// -> [PickedAttachment] of the files chosen in the open dialog; empty when
// cancelled.
Result<std::vector<model::PickedAttachment>> mail_pick_attachments(fw::App& app, mail::MailState& state);

// -> [PickedAttachment], one per element of `attachments`; the server is
// not asked.
std::vector<model::PickedAttachment> mail_forward_attachments(mail::MailState& state, const mail::MessageKey& message,
                                                              const std::vector<model::MailAttachment>& attachments);

}  // namespace kelo::commands
