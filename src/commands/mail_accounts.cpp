#include "commands/mail_accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "commands/mail_frame.h"
#include "commands/mail_news.h"
#include "core/log.h"
#include "mail/account_credentials.h"
#include "mail/account_input.h"
#include "mail/account_secrets.h"
#include "mail/account_store.h"
#include "mail/app_passwords.h"
#include "mail/connection_test.h"
#include "mail/error.h"
#include "mail/inbox_marks.h"
#include "model/mail_presets.h"
#include "model/unicode_space.h"
#include "platform/random.h"

namespace kelo::commands {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr const char* kAskPassword = "Informe a senha da conta.";
constexpr const char* kAccountNotFound = "Conta de e-mail não encontrada.";

bool same_endpoint(const model::MailServer& a, const model::MailServer& b) {
    return a.host == b.host && a.port == b.port && a.security == b.security;
}

// Where a stored secret would be sent, and as whom.
bool same_login_target(const model::MailAccount& stored, const model::MailAccount& input) {
    return same_endpoint(stored.imap, input.imap) && same_endpoint(stored.smtp, input.smtp) &&
           stored.username == input.username;
}

std::optional<std::string> given_password(const model::MailAccountInput& input) {
    if (!input.password) return std::nullopt;
    auto p = mail::normalize_account_password(input.account, *input.password);
    if (p.empty()) return std::nullopt;
    return p;
}

const model::MailAccount* find_by_id(const std::vector<model::MailAccount>& list, std::string_view id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// The secret that an AccountSecretChange stores, if any.
const std::string* new_secret(const mail::AccountSecretChange& change) {
    if (const auto* p = std::get_if<mail::NewPassword>(&change)) return &p->password;
    if (const auto* g = std::get_if<mail::NewGoogleAuthorization>(&change)) return &g->signin.refresh_token;
    if (const auto* m = std::get_if<mail::NewMicrosoftAuthorization>(&change)) return &m->signin.refresh_token;
    return nullptr;
}

// Puts the secret back as it was before the save; `previous` none: removed.
void restore_secret(platform::CredentialStore& store, const std::string& id,
                    const std::optional<std::string>& previous) {
    if (!previous) {
        mail::delete_account_secret(store, id);
        return;
    }
    if (auto r = mail::store_account_secret(store, id, *previous); !r)
        logf("[mail] conta {}: segredo anterior não restaurado: {}", id, r.error());
}

void apply_token_states(mail::MailSignInState& signin, const std::string& id, const mail::AccountSecretChange& change) {
    if (std::holds_alternative<mail::NewPassword>(change)) {
        signin.google.forget_token_state(id);
        signin.microsoft.forget_token_state(id);
    } else if (const auto* g = std::get_if<mail::NewGoogleAuthorization>(&change)) {
        signin.google.put_token_state(id, {g->signin.access_token, g->signin.expires_at});
        signin.microsoft.forget_token_state(id);
    } else if (const auto* m = std::get_if<mail::NewMicrosoftAuthorization>(&change)) {
        signin.microsoft.put_token_state(id, m->signin);
        signin.google.forget_token_state(id);
    }
}

// A running watcher goes on with the saved account and its new login.
void restart_watcher(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                     const model::MailAccount& account) {
    if (!state.watchers.watching(account.id)) {
        state.watchers.stop(account.id);  // an ended one
        return;
    }
    auto credential = mail::account_credentials(signin, app.services().credentials, account);
    if (!credential) {
        state.watchers.stop(account.id);
        return;
    }
    state.watchers.restart(account, mail::login_source(std::move(*credential)), mail_news_notifier(app, account.id));
}

// The credential of a sign-in under test: token states of its own, never
// entered into the sign-in state, and no renewal written anywhere.
Result<mail::MailCredential> signin_credential(mail::MailSignInState& signin, const model::MailAccount& account,
                                               const mail::PendingSignIn& pending) {
    if (account.auth == model::MailAuth::oauth_google) {
        auto client = signin.google.client_or_error();
        if (!client) return fail(client.error());
        auto token =
            std::make_shared<mail::GoogleTokenState>(mail::CachedAccessToken{pending.access_token, pending.expires_at});
        return mail::GoogleCredential{account.username, pending.refresh_token, std::move(token), *client};
    }
    auto config = signin.microsoft.config_or_error();
    if (!config) return fail(config.error());
    return mail::MicrosoftCredential{account.username, mail::new_microsoft_token_state(pending), *config, nullptr};
}

struct TestSubject {
    model::MailAccount account;
    mail::MailCredential credential;
};

Result<TestSubject> password_subject(fw::App& app, mail::MailSignInState& signin, const model::MailAccountInput& input,
                                     std::string_view id) {
    auto password = given_password(input);
    if (!password && id.empty()) return fail(kAskPassword);
    auto account = mail::normalize_account(input.account);
    if (!account) return fail(account.error());
    if (!password) {
        auto accounts = mail::load_mail_accounts(app.stores());
        if (!accounts) return fail(accounts.error());
        const auto* stored = find_by_id(*accounts, id);
        if (!stored || stored->auth != model::MailAuth::password || !same_login_target(*stored, *account))
            return fail(kAskPassword);
        account->id = stored->id;
        auto credential = mail::account_credentials(signin, app.services().credentials, *account);
        if (!credential) return fail(credential.error());
        return TestSubject{std::move(*account), std::move(*credential)};
    }
    return TestSubject{std::move(*account), mail::PasswordCredential{std::move(*password)}};
}

Result<TestSubject> oauth_subject(fw::App& app, mail::MailSignInState& signin, const model::MailAccountInput& input,
                                  std::string_view id) {
    auto pending = mail::pending_sign_in_for(signin, input);
    if (!pending) return fail(pending.error());
    std::optional<model::MailAccount> existing;
    if (!id.empty()) {
        if (auto found = mail::find_mail_account(app.stores(), id)) existing = std::move(*found);
    }
    auto prepared = mail::prepare_account_input(existing, input.account, std::nullopt, *pending);
    if (!prepared) return fail(prepared.error());
    auto account = std::move(prepared->account);
    if (*pending) {
        auto credential = signin_credential(signin, account, **pending);
        if (!credential) return fail(credential.error());
        return TestSubject{std::move(account), std::move(*credential)};
    }
    account.id = existing->id;  // a kept secret means a stored account
    auto credential = mail::account_credentials(signin, app.services().credentials, account);
    if (!credential) return fail(credential.error());
    return TestSubject{std::move(account), std::move(*credential)};
}

}  // namespace

Result<OrderedJson> mail_save_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                      const model::MailAccountInput& input) {
    auto password = given_password(input);
    auto pending = mail::pending_sign_in_for(signin, input);
    if (!pending) return fail(pending.error());
    auto accounts = mail::load_mail_accounts(app.stores());
    if (!accounts) return fail(accounts.error());

    std::optional<model::MailAccount> stored;
    if (!model::trim_unicode_space(input.account.id).empty()) {
        const auto* found = find_by_id(*accounts, input.account.id);
        if (!found) return fail(kAccountNotFound);
        stored = *found;
    }
    auto prepared = mail::prepare_account_input(stored, input.account, password, *pending);
    if (!prepared) return fail(prepared.error());
    const auto& change = prepared->secret;
    if (std::holds_alternative<mail::KeepSecret>(change) && stored && !same_login_target(*stored, prepared->account))
        return fail(kAskPassword);
    model::MailAccount account = std::move(prepared->account);
    account.id = stored ? stored->id : platform::uuid_v4();
    const std::string& id = account.id;

    auto& credentials = app.credentials();
    const std::string* secret = new_secret(change);
    std::optional<std::string> previous;  // none: nothing (readable) was stored
    if (secret) {
        if (stored) {
            if (auto before = mail::read_account_secret(credentials, id); before && *before) previous = **before;
        }
        if (auto r = mail::store_account_secret(credentials, id, *secret); !r) return fail(r.error());
    }

    bool gone = false;  // deleted since it was loaded: not written back
    auto written = mail::update_mail_accounts(app.stores(), [&](std::vector<model::MailAccount>& list) {
        if (stored && !find_by_id(list, id)) {
            gone = true;
            return;
        }
        mail::upsert_account(list, account);
    });
    if (!written || gone) {
        if (!written && !gone) {
            // A failed write stays queued for the store's next save: the
            // entry as it was goes back in its place.
            (void)mail::update_mail_accounts(app.stores(), [&](std::vector<model::MailAccount>& list) {
                if (!stored) {
                    std::erase_if(list, [&](const auto& a) { return a.id == id; });
                    return;
                }
                for (auto& a : list)
                    if (a.id == id) a = *stored;
            });
        }
        if (secret) restore_secret(credentials, id, gone ? std::nullopt : previous);
        return fail(written ? std::string(kAccountNotFound) : written.error());
    }

    apply_token_states(signin, id, change);
    state.sessions.remove(id);
    restart_watcher(app, state, signin, account);
    if (input.oauth_session) {
        if (std::holds_alternative<mail::NewGoogleAuthorization>(change))
            signin.google.pending().discard(*input.oauth_session);
        else if (std::holds_alternative<mail::NewMicrosoftAuthorization>(change))
            signin.microsoft.pending().discard(*input.oauth_session);
    }
    return model::mail_account_to_json(account);
}

Result<OrderedJson> mail_delete_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                        std::string_view account_id) {
    const std::string id(account_id);
    auto written = mail::update_mail_accounts(app.stores(), [&](std::vector<model::MailAccount>& list) {
        std::erase_if(list, [&](const auto& a) { return a.id == id; });
    });
    if (!written) return fail(written.error());

    mail::delete_account_secret(app.credentials(), id);
    if (auto left = mail::read_account_secret(app.credentials(), id); !left)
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
        if (auto r = mail::remove_inbox_mark(app.stores(), id); !r)
            logf("[mail] base da INBOX não removida ({}): {}", id, r.error());
    }
    auto cache = mail_cache(app, state);
    if (cache) {
        auto purged = mail::run_cache_task(cache, [&](mail::MailCache& c) { return mail::cache_purge_account(c, id); });
        if (!purged) logf("[mail] cache da conta {} não apagado: {}", id, purged.error());
    }
    return OrderedJson(nullptr);
}

Result<OrderedJson> mail_test_account(fw::App& app, mail::MailSignInState& signin, const model::MailAccountInput& input,
                                      const mail::GraphEndpoint& graph) {
    std::string id(model::trim_unicode_space(input.account.id));
    auto subject = input.account.auth == model::MailAuth::password ? password_subject(app, signin, input, id)
                                                                   : oauth_subject(app, signin, input, id);
    if (!subject) return fail(subject.error());
    auto tests = mail::join_connection_tests(subject->account, subject->credential, graph);
    std::vector<mail::MailError> failures;
    if (!tests.incoming) failures.push_back(std::move(tests.incoming.error()));
    if (!tests.outgoing) failures.push_back(std::move(tests.outgoing.error()));
    if (failures.empty()) return OrderedJson(nullptr);
    return fail(mail::join_unique_lines(failures));
}

OrderedJson mail_detect_provider(std::string_view email, const MxProviderLookup& mx) {
    if (auto preset = model::detect_mail_preset(email)) {
        if (preset->name == "Gmail") return model::mail_oauth_provider_to_json(model::MailOAuthProvider::google);
        if (preset->name == "Outlook.com")
            return model::mail_oauth_provider_to_json(model::MailOAuthProvider::microsoft);
        return model::mail_oauth_provider_to_json(std::nullopt);
    }
    auto domain = mail::email_domain(email);
    if (!domain) return model::mail_oauth_provider_to_json(std::nullopt);
    return model::mail_oauth_provider_to_json(mx(*domain));
}

}  // namespace kelo::commands
