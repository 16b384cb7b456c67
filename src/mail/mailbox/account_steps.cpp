#include "mail/mailbox/account_steps.h"

#include <fmt/format.h>

#include "core/log.h"
#include "mail/accounts/account_access.h"
#include "mail/accounts/account_credentials.h"
#include "mail/accounts/account_store.h"

namespace kelo::mail {

MailResult<AccountAccess> account_access(fw::App& app, MailSignInState& signin, std::string_view account_id) {
    auto account = find_mail_account(app.stores(), account_id);
    if (!account) return mail_fail(std::move(account.error()));
    auto login = account_login_source(signin, app.services().credentials, *account);
    return AccountAccess{std::move(*account), std::move(login)};
}

MailCacheHandle app_cache(fw::App& app, MailState& state) {
    auto data_dir = [&]() -> Result<std::filesystem::path> { return app.data_dir(); };
    auto purge_removed = [&](const MailCacheHandle& cache) {
        auto r = run_cache_task(cache, [&](MailCache& c) {
            return cache_purge_removed_accounts(c, [&] { return stored_account_ids(app.stores()); });
        });
        if (!r) logf("[mail] cache de contas removidas não apagado: {}", r.error());
    };
    return state.cache.get(data_dir, {}, purge_removed);
}

void log_cache_failure(std::string_view label, std::string_view error) {
    log_line(fmt::format("[mail] cache ({}): {}", label, error));
}

std::vector<AccountRunInput> account_run_inputs(fw::App& app, MailSignInState& signin,
                                                std::vector<model::MailAccount> accounts) {
    std::vector<AccountRunInput> inputs;
    inputs.reserve(accounts.size());
    for (auto& account : accounts) {
        auto credential = account_credentials(signin, app.services().credentials, account);
        AccountRunInput in{std::move(account), std::unexpected(std::string())};
        if (credential)
            in.credential = login_source(std::move(*credential));
        else
            in.credential = std::unexpected(credential.error());
        inputs.push_back(std::move(in));
    }
    return inputs;
}

std::vector<AccountRunInput> lazy_account_run_inputs(fw::App& app, MailSignInState& signin,
                                                     std::vector<model::MailAccount> accounts) {
    std::vector<AccountRunInput> inputs;
    inputs.reserve(accounts.size());
    for (auto& account : accounts) {
        auto login = account_login_source(signin, app.services().credentials, account);
        inputs.push_back({std::move(account), std::move(login)});
    }
    return inputs;
}

}  // namespace kelo::mail
