#include "mail/accounts/account_changes.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/log.h"
#include "mail/accounts/account_access.h"
#include "mail/accounts/account_credentials.h"
#include "mail/accounts/account_input.h"
#include "mail/accounts/account_secrets.h"
#include "mail/accounts/account_store.h"
#include "mail/mailbox/account_steps.h"
#include "mail/mailbox/inbox_marks.h"
#include "mail/mailbox/news_event.h"
#include "platform/random.h"
#include "text/unicode_space.h"

namespace kelo::mail {
namespace {

constexpr const char* kSaveAskPassword = "Informe a senha da conta.";
constexpr const char* kSaveAccountNotFound = "Conta de e-mail não encontrada.";

const model::MailAccount* find_by_id(const std::vector<model::MailAccount>& list, std::string_view id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// The secret that an AccountSecretChange stores, if any.
const std::string* new_secret(const AccountSecretChange& change) {
    if (const auto* p = std::get_if<NewPassword>(&change)) return &p->password;
    if (const auto* g = std::get_if<NewGoogleAuthorization>(&change)) return &g->signin.refresh_token;
    if (const auto* m = std::get_if<NewMicrosoftAuthorization>(&change)) return &m->signin.refresh_token;
    return nullptr;
}

// Puts the secret back as it was before the save; `previous` none: removed.
void restore_secret(platform::CredentialStore& store, const std::string& id,
                    const std::optional<std::string>& previous) {
    if (!previous) {
        delete_account_secret(store, id);
        return;
    }
    if (auto r = store_account_secret(store, id, *previous); !r)
        logf("[mail] conta {}: segredo anterior não restaurado: {}", id, r.error());
}

void apply_token_states(MailSignInState& signin, const std::string& id, const AccountSecretChange& change) {
    if (std::holds_alternative<NewPassword>(change)) {
        signin.google.forget_token_state(id);
        signin.microsoft.forget_token_state(id);
    } else if (const auto* g = std::get_if<NewGoogleAuthorization>(&change)) {
        signin.google.put_token_state(id, {g->signin.access_token, g->signin.expires_at});
        signin.microsoft.forget_token_state(id);
    } else if (const auto* m = std::get_if<NewMicrosoftAuthorization>(&change)) {
        signin.microsoft.put_token_state(id, m->signin);
        signin.google.forget_token_state(id);
    }
}

// A running watcher goes on with the saved account and its new login.
void restart_watcher(fw::App& app, MailState& state, MailSignInState& signin, const model::MailAccount& account) {
    if (!state.watchers.watching(account.id)) {
        state.watchers.stop(account.id);  // an ended one
        return;
    }
    auto credential = account_credentials(signin, app.services().credentials, account);
    if (!credential) {
        state.watchers.stop(account.id);
        return;
    }
    state.watchers.restart(account, login_source(std::move(*credential)), news_notifier(app, account.id));
}

// The account as the form saves it, with the secret that goes with it.
struct SaveSubject {
    std::optional<model::MailAccount> stored;  // none: a new account
    model::MailAccount account;                // with its id
    AccountSecretChange secret;
};

Result<SaveSubject> save_subject(fw::App& app, MailSignInState& signin, const model::MailAccountInput& input) {
    auto password = given_password(input);
    auto pending = pending_sign_in_for(signin, input);
    if (!pending) return fail(pending.error());
    auto accounts = load_mail_accounts(app.stores());
    if (!accounts) return fail(accounts.error());

    std::optional<model::MailAccount> stored;
    if (!text::trim_unicode_space(input.account.id).empty()) {
        const auto* found = find_by_id(*accounts, input.account.id);
        if (!found) return fail(kSaveAccountNotFound);
        stored = *found;
    }
    auto prepared = prepare_account_input(stored, input.account, password, *pending);
    if (!prepared) return fail(prepared.error());
    if (std::holds_alternative<KeepSecret>(prepared->secret) && stored &&
        !same_login_target(*stored, prepared->account))
        return fail(kSaveAskPassword);
    prepared->account.id = stored ? stored->id : platform::uuid_v4();
    return SaveSubject{std::move(stored), std::move(prepared->account), std::move(prepared->secret)};
}

// Writes the account into mail.json; a failed write puts the entry back as
// it was and the secret with it.
Result<void> write_account(fw::App& app, const SaveSubject& subject, const std::string* secret,
                           const std::optional<std::string>& previous) {
    const auto& stored = subject.stored;
    const std::string& id = subject.account.id;
    bool gone = false;  // deleted since it was loaded: not written back
    auto written = update_mail_accounts(app.stores(), [&](std::vector<model::MailAccount>& list) {
        if (stored && !find_by_id(list, id)) {
            gone = true;
            return;
        }
        upsert_account(list, subject.account);
    });
    if (written && !gone) return {};
    if (!written && !gone) {
        // A failed write stays queued for the store's next save: the
        // entry as it was goes back in its place.
        (void)update_mail_accounts(app.stores(), [&](std::vector<model::MailAccount>& list) {
            if (!stored) {
                std::erase_if(list, [&](const auto& a) { return a.id == id; });
                return;
            }
            for (auto& a : list)
                if (a.id == id) a = *stored;
        });
    }
    if (secret) restore_secret(app.credentials(), id, gone ? std::nullopt : previous);
    return fail(written ? std::string(kSaveAccountNotFound) : written.error());
}

}  // namespace

Result<model::MailAccount> save_account(fw::App& app, MailState& state, MailSignInState& signin,
                                        const model::MailAccountInput& input) {
    auto subject = save_subject(app, signin, input);
    if (!subject) return fail(subject.error());
    const std::string& id = subject->account.id;
    const auto& change = subject->secret;

    auto& credentials = app.credentials();
    const std::string* secret = new_secret(change);
    std::optional<std::string> previous;  // none: nothing (readable) was stored
    if (secret) {
        if (subject->stored) {
            if (auto before = read_account_secret(credentials, id); before && *before) previous = **before;
        }
        if (auto r = store_account_secret(credentials, id, *secret); !r) return fail(r.error());
    }
    if (auto written = write_account(app, *subject, secret, previous); !written) return fail(written.error());

    apply_token_states(signin, id, change);
    state.sessions.remove(id);
    restart_watcher(app, state, signin, subject->account);
    if (input.oauth_session) {
        if (std::holds_alternative<NewGoogleAuthorization>(change))
            signin.google.pending().discard(*input.oauth_session);
        else if (std::holds_alternative<NewMicrosoftAuthorization>(change))
            signin.microsoft.pending().discard(*input.oauth_session);
    }
    return std::move(subject->account);
}

Result<void> delete_account(fw::App& app, MailState& state, MailSignInState& signin, std::string_view account_id) {
    const std::string id(account_id);
    // The cache goes first: an end of the process after the list is written
    // must not leave the account's mail behind. Rows a purge could not
    // remove go when the cache is next opened, as the account is no longer
    // stored then.
    if (auto cache = app_cache(app, state)) {
        auto purged = run_cache_task(cache, [&](MailCache& c) { return cache_purge_account(c, id); });
        if (!purged) logf("[mail] cache da conta {} não apagado: {}", id, purged.error());
    }
    auto written = update_mail_accounts(app.stores(), [&](std::vector<model::MailAccount>& list) {
        std::erase_if(list, [&](const auto& a) { return a.id == id; });
    });
    if (!written) return fail(written.error());

    delete_account_secret(app.credentials(), id);
    if (auto left = read_account_secret(app.credentials(), id); !left)
        logf("[mail] segredo da conta {} não removido do chaveiro: {}", id, left.error());
    else if (*left)
        logf("[mail] segredo da conta {} não removido do chaveiro.", id);
    state.sessions.remove(id);
    state.watchers.stop(id);
    signin.google.forget_token_state(id);
    signin.microsoft.forget_token_state(id);
    {
        // A check running now would otherwise save the mark again.
        std::lock_guard no_check(state.check_lock);
        state.watched_ids.erase(id);
        if (auto r = remove_inbox_mark(app.stores(), id); !r)
            logf("[mail] base da INBOX não removida ({}): {}", id, r.error());
    }
    return {};
}

}  // namespace kelo::mail
