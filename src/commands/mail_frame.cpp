/*
 * Prepares what the mail commands need before a server step: an account with its login, the cache
 * handle, and the inputs of a run over several accounts. For a single account any failure ends the
 * call, while in a run it is stored with the account it belongs to.
 */
#include "commands/mail_frame.h"

#include <fmt/format.h>

#include "core/log.h"
#include "mail/account_access.h"
#include "mail/account_credentials.h"
#include "mail/account_store.h"

namespace kelo::commands {

Result<MailAccountAccess> mail_account_access(fw::App& app, mail::MailSignInState& signin,
                                              std::string_view account_id) {
    auto account = mail::find_mail_account(app.stores(), account_id);
    if (!account) return fail(account.error());
    auto credential = mail::account_credentials(signin, app.services().credentials, *account);
    if (!credential) return fail(credential.error());
    // The credential was read from `*account` above, so the account may be moved out only now.
    return MailAccountAccess{std::move(*account), mail::login_source(std::move(*credential))};
}

mail::MailCacheHandle mail_cache(fw::App& app, mail::MailState& state) {
    // The directory is passed as a callback, leaving it to the cache when to ask for it.
    return state.cache.get([&]() -> Result<std::filesystem::path> { return app.data_dir(); });
}

void log_cache_failure(std::string_view label, std::string_view error) {
    log_line(fmt::format("[mail] cache ({}): {}", label, error));
}

// Gives one input per account in the given order, including those whose credential could not be
// read.
std::vector<mail::AccountRunInput> account_run_inputs(fw::App& app, mail::MailSignInState& signin,
                                                      std::vector<model::MailAccount> accounts) {
    std::vector<mail::AccountRunInput> inputs;
    inputs.reserve(accounts.size());
    for (auto& account : accounts) {
        // Must come before the next line, which moves the account away.
        auto credential = mail::account_credentials(signin, app.services().credentials, account);
        // The empty error is a placeholder; both branches below replace it.
        mail::AccountRunInput in{std::move(account), std::unexpected(std::string())};
        if (credential)
            in.credential = mail::login_source(std::move(*credential));
        else
            in.credential = std::unexpected(credential.error());
        inputs.push_back(std::move(in));
    }
    return inputs;
}

}  // namespace kelo::commands
