#include "commands/mail_news.h"

#include "mail/mailbox/new_mail_check.h"
#include "model/mail_results.h"

namespace kelo::commands {

Result<nlohmann::ordered_json> mail_check_new(fw::App& app, mail::MailState& state, mail::MailSignInState& signin) {
    auto report = mail::check_new_mail(app, state, signin);
    if (!report) return fail(std::move(report.error()));
    return model::new_mail_report_to_json(*report);
}

}  // namespace kelo::commands
