#pragma once
// The steps every mail command of one account takes: the account and what
// it logs in with first (a failure is answered as it is), the run's cache
// handle, the server step on the account's session, then either the cache
// step after a success (a failure only logged) or, for the reading
// operations, the cached value after a server failure (else the
// failure). Failures stay MailErrors (a text of the account store or the
// cache becomes one of kind Other); the command makes their text.
//
// The account's secret is read from the credential store only when a
// session has to be opened: an operation served by a cached session reads
// none. A secret that cannot be read then is answered as it is, never from
// the cache.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "framework/app.h"
#include "mail/cache/cache.h"
#include "mail/connections/imap_connect.h"
#include "mail/mail_state.h"
#include "mail/mailbox/account_runs.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"

namespace kelo::mail {

struct AccountAccess {
    model::MailAccount account;
    LoginSource login;  // reads the secret when a connection asks for it
};

// "Conta de e-mail não encontrada." or "Não consegui abrir as contas de
// e-mail: {}" (Other). The credential store is not asked.
MailResult<AccountAccess> account_access(fw::App& app, MailSignInState& signin, std::string_view account_id);

// The run's cache, opened by the first operation that needs it; none when
// opening failed (logged once by the cache).
MailCacheHandle app_cache(fw::App& app, MailState& state);

// One cache step after a server success; a failure is the line
// "[mail] cache ({label}): {error}" and changes nothing else.
template <class Step>
void store_in_cache(const MailCacheHandle& cache, std::string_view label, Step&& step);

// After a server failure of a reading operation: the value `read` finds in
// the cache, else the failure (a failed read is not logged). A credential
// failure is never served from the cache.
template <class T, class Read>
MailResult<T> cached_or_failure(const MailCacheHandle& cache, MailError error, Read&& read);

void log_cache_failure(std::string_view label, std::string_view error);

// Every account's credential read now, as a run that also starts watchers
// takes it (an account whose credential cannot be read gets its text).
std::vector<AccountRunInput> account_run_inputs(fw::App& app, MailSignInState& signin,
                                                std::vector<model::MailAccount> accounts);

// Every account with a login source that reads its secret only when a
// session has to be opened (see account_login_source).
std::vector<AccountRunInput> lazy_account_run_inputs(fw::App& app, MailSignInState& signin,
                                                     std::vector<model::MailAccount> accounts);

template <class Step>
void store_in_cache(const MailCacheHandle& cache, std::string_view label, Step&& step) {
    if (!cache) return;
    Result<void> r = run_cache_task(cache, std::forward<Step>(step));
    if (!r) log_cache_failure(label, r.error());
}

template <class T, class Read>
MailResult<T> cached_or_failure(const MailCacheHandle& cache, MailError error, Read&& read) {
    if (cache && error.kind != MailErrorKind::Credential) {
        Result<std::optional<T>> stored = run_cache_task(cache, std::forward<Read>(read));
        if (stored && *stored) return std::move(**stored);
    }
    return std::unexpected(std::move(error));
}

}  // namespace kelo::mail
