#pragma once
// The message the front end shows, from a message fetched whole: headers,
// text, sanitised HTML and attachments. With remote images allowed (limits
// given) the HTML's remote images are first collected, fetched under those
// limits and put in as data URLs; in either case the HTML that comes out
// refers to no remote image. An image that fails never fails the view.
#include <optional>
#include <string_view>

#include "core/result.h"
#include "mail/messages/remote_images.h"
#include "model/mail_message.h"

namespace kelo::mail {

// Blocking (MIME parsing, sanitising, image downloads): runs on the
// command's worker thread. kUnreadableMessage for bytes parse_mime_message
// cannot read; "Falha ao ler a mensagem: {}" when a step throws.
Result<model::MailMessage> build_message_view(std::string_view raw, model::MailSummary summary,
                                              const std::optional<RemoteImageLimits>& remote_images);

}  // namespace kelo::mail
