#include "commands/mail_listing.h"

#include "commands/catalogue.h"
#include "json/json.h"
#include "mail/accounts/account_store.h"
#include "mail/mailbox/mailbox_reads.h"
#include "model/mail_ai_records.h"

namespace kelo::commands {

template <class T>
nlohmann::ordered_json record_array(const std::vector<T>& items) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(kelo::json::to_ordered(item));
    return out;
}
template nlohmann::ordered_json record_array(const std::vector<model::MailAccount>&);
template nlohmann::ordered_json record_array(const std::vector<model::MailFolder>&);
template nlohmann::ordered_json record_array(const std::vector<model::MailSummary>&);
template nlohmann::ordered_json record_array(const std::vector<model::MailCardLink>&);
template nlohmann::ordered_json record_array(const std::vector<model::MailRequestLink>&);

Result<nlohmann::ordered_json> mail_list_accounts(fw::App& app) {
    auto accounts = mail::load_mail_accounts(app.stores());
    if (!accounts) return fail(accounts.error());
    return record_array(*accounts);
}

Result<nlohmann::ordered_json> mail_list_folders(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                                 std::string_view account_id) {
    auto folders = mail::list_folders(app, state, signin, account_id);
    if (!folders) return fail(mail::user_text(folders.error()));
    return record_array(*folders);
}

// ------------------------------------------------------------ the commands

struct MailListFoldersArgs {
    std::string account_id;
};
constexpr auto json_record(kelo::json::Tag<MailListFoldersArgs>) {
    return kelo::json::record<MailListFoldersArgs>("MailListFoldersArgs",
                                                   kelo::json::field("accountId", &MailListFoldersArgs::account_id));
}

Result<nlohmann::ordered_json> mail_list_accounts(Context& c, const NoArgs&) { return mail_list_accounts(c.app); }
Result<nlohmann::ordered_json> mail_list_folders(Context& c, const MailListFoldersArgs& a) {
    return c.with<mail::MailState, mail::MailSignInState>(
        [&](mail::MailState& m, mail::MailSignInState& s) { return mail_list_folders(c.app, m, s, a.account_id); });
}

std::span<const Command> mail_listing_commands() {
    static const Command list[] = {
        command("mail_list_accounts", Runs::Task, &mail_list_accounts),
        command("mail_list_folders", Runs::Task, &mail_list_folders),
    };
    return list;
}

}  // namespace kelo::commands
