/*
 * Offers the new-mail check as a command: the Context overload borrows the two mail states and
 * hands them to the plain overload, which turns a mail error into text for the user.
 */
#include "commands/mail_news.h"

#include "commands/catalogue.h"
#include "mail/mailbox/new_mail_check.h"

namespace kelo::commands {

Result<model::NewMailReport> mail_check_new(fw::App& app, mail::MailState& state, mail::MailSignInState& signin) {
    auto report = mail::check_new_mail(app, state, signin);
    if (!report) return fail(mail::user_text(report.error()));
    // Moves the report out of the local result, so its lists are not copied.
    return std::move(*report);
}

Result<model::NewMailReport> mail_check_new(Context& c, const NoArgs&) {
    return c.with<mail::MailState, mail::MailSignInState>(
        [&](mail::MailState& m, mail::MailSignInState& s) { return mail_check_new(c.app, m, s); });
}

std::span<const Command> mail_news_commands() {
    static const Command list[] = {
        command("mail_check_new", Runs::Task, &mail_check_new),
    };
    return list;
}

}  // namespace kelo::commands
