/*
 * Lists the configured accounts and the folders of one account, each through a plain function and
 * a command overload that calls it. Accounts come from the app's stores alone, while folders also
 * need the mail and sign-in states.
 */
#include "commands/mail_listing.h"

#include "commands/catalogue.h"
#include "mail/accounts/account_store.h"
#include "mail/mailbox/mailbox_reads.h"

namespace kelo::commands {

Result<std::vector<model::MailAccount>> mail_list_accounts(fw::App& app) {
    return mail::load_mail_accounts(app.stores());
}

// The mail layer fails with its own error type, which is turned into the user's text here; the
// account list above already fails with text and passes through.
Result<std::vector<model::MailFolder>> mail_list_folders(fw::App& app, mail::MailState& state,
                                                         mail::MailSignInState& signin, std::string_view account_id) {
    auto folders = mail::list_folders(app, state, signin, account_id);
    if (!folders) return fail(mail::user_text(folders.error()));
    // Moves the vector out of the local result, so the folders are not copied.
    return std::move(*folders);
}

// ------------------------------------------------------------ the commands

struct MailListFoldersArgs {
    std::string account_id;
};
constexpr auto json_record(kelo::json::Tag<MailListFoldersArgs>) {
    return kelo::json::record<MailListFoldersArgs>("MailListFoldersArgs",
                                                   kelo::json::field("accountId", &MailListFoldersArgs::account_id));
}

Result<std::vector<model::MailAccount>> mail_list_accounts(Context& c, const NoArgs&) {
    return mail_list_accounts(c.app);
}
Result<std::vector<model::MailFolder>> mail_list_folders(Context& c, const MailListFoldersArgs& a) {
    return c.with<mail::MailState, mail::MailSignInState>(
        [&](mail::MailState& m, mail::MailSignInState& s) { return mail_list_folders(c.app, m, s, a.account_id); });
}

// The registered names pair with the overloads taking a Context; the static array outlives the
// span.
std::span<const Command> mail_listing_commands() {
    static const Command list[] = {
        command("mail_list_accounts", Runs::Task, &mail_list_accounts),
        command("mail_list_folders", Runs::Task, &mail_list_folders),
    };
    return list;
}

}  // namespace kelo::commands
