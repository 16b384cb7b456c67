#pragma once
// The road every mail command of one account walks: the account and its
// credential first (their failures are answered as they are), the run's
// cache handle, the server step on the account's session, then either the
// cache step after a success (a failure only logged) or, for the reading
// commands, the cached value after a server failure (else the failure's
// text). Commands answer text only: a MailError becomes its user text here.
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "framework/app.h"
#include "mail/account_runs.h"
#include "mail/cache.h"
#include "mail/imap_connect.h"
#include "mail/mail_state.h"
#include "mail/signin_state.h"
#include "model/mail_account.h"

namespace kelo::commands {

struct MailAccountAccess {
    model::MailAccount account;
    mail::LoginSource login;
};

// "Conta de e-mail não encontrada.", "Não consegui abrir as contas de
// e-mail: {}", or the credential's own text. The credential is read on every
// call, even when a cached session will serve.
Result<MailAccountAccess> mail_account_access(fw::App& app, mail::MailSignInState& signin, std::string_view account_id);

// The run's cache, opened by the first command that needs it; none when
// opening failed (logged once by the cache).
mail::MailCacheHandle mail_cache(fw::App& app, mail::MailState& state);

// One cache step after a server success; a failure is the line
// "[mail] cache ({label}): {error}" and changes nothing else.
template <class Step>
void store_in_cache(const mail::MailCacheHandle& cache, std::string_view label, Step&& step);

// After a server failure of a reading command: the value `read` finds in
// the cache, else the failure's text (a failed read is not logged).
template <class T, class Read>
Result<T> cached_or_failure(const mail::MailCacheHandle& cache, const mail::MailError& error, Read&& read);

void log_cache_failure(std::string_view label, std::string_view error);

// Every account's credential read, as a run over all accounts takes it.
std::vector<mail::AccountRunInput> account_run_inputs(fw::App& app, mail::MailSignInState& signin,
                                                      std::vector<model::MailAccount> accounts);

template <class Step>
void store_in_cache(const mail::MailCacheHandle& cache, std::string_view label, Step&& step) {
    if (!cache) return;
    Result<void> r = mail::run_cache_task(cache, std::forward<Step>(step));
    if (!r) log_cache_failure(label, r.error());
}

template <class T, class Read>
Result<T> cached_or_failure(const mail::MailCacheHandle& cache, const mail::MailError& error, Read&& read) {
    if (cache) {
        Result<std::optional<T>> stored = mail::run_cache_task(cache, std::forward<Read>(read));
        if (stored && *stored) return std::move(**stored);
    }
    return fail(mail::user_text(error));
}

}  // namespace kelo::commands
