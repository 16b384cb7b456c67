#include "commands/mail_listing.h"

#include "commands/mail_frame.h"
#include "json/json.h"
#include "mail/account_store.h"
#include "mail/cache_summaries.h"
#include "mail/folders.h"
#include "model/links.h"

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
    auto access = mail_account_access(app, signin, account_id);
    if (!access) return fail(access.error());
    auto cache = mail_cache(app, state);
    auto folders = state.sessions.with_session(
        access->account, access->login, mail::kImapOperationLimit,
        [](net::imap::Client& c, net::Deadline d) { return mail::list_remote_folders(c, true, d); });
    const std::string& id = access->account.id;
    if (!folders) {
        auto stored = cached_or_failure<std::vector<model::MailFolder>>(
            cache, folders.error(), [&](mail::MailCache& c) { return mail::cache_get_folders(c, id); });
        if (!stored) return fail(stored.error());
        return record_array(*stored);
    }
    store_in_cache(cache, "pastas", [&](mail::MailCache& c) { return mail::cache_put_folders(c, id, *folders); });
    return record_array(*folders);
}

}  // namespace kelo::commands
