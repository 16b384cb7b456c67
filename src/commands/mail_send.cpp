/*
 * Offers sending one mail as a command: the Context overload unpacks the arguments and borrows the
 * mail states, and the plain overload sends and turns a mail error into text for the user.
 */
#include "commands/mail_send.h"

#include "commands/catalogue.h"
#include "mail/sending/send.h"

namespace kelo::commands {

Result<void> mail_send(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                       const model::OutgoingMail& mail, const mail::GraphEndpoint& graph) {
    auto sent = mail::send_mail(app, state, signin, mail, graph);
    if (!sent) return fail(mail::user_text(sent.error()));
    return {};
}

struct MailSendArgs {
    model::OutgoingMail mail;
};
constexpr auto json_record(kelo::json::Tag<MailSendArgs>) {
    return kelo::json::record<MailSendArgs>("MailSendArgs", kelo::json::field("mail", &MailSendArgs::mail));
}

Result<void> mail_send(Context& c, const MailSendArgs& a) {
    // No endpoint is passed here, so the command sends with the default GraphEndpoint; a direct
    // caller can give another.
    return c.with<mail::MailState, mail::MailSignInState>(
        [&](mail::MailState& m, mail::MailSignInState& s) { return mail_send(c.app, m, s, a.mail); });
}

std::span<const Command> mail_send_commands() {
    static const Command list[] = {
        command("mail_send", Runs::Task, &mail_send),
    };
    return list;
}

}  // namespace kelo::commands
