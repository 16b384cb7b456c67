#include "commands/mail_send.h"

#include "mail/sending/send.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> mail_send(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                         const model::OutgoingMail& mail, const mail::GraphEndpoint& graph) {
    auto sent = mail::send_mail(app, state, signin, mail, graph);
    if (!sent) return fail(mail::user_text(sent.error()));
    return nlohmann::ordered_json(nullptr);
}

}  // namespace kelo::commands
