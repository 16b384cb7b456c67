/*
 * Tries out an account as typed in the form, before it is saved. The input is first turned into a
 * subject, an account with a matching credential, along a password path or an OAuth path. The
 * subject then goes to the connection tests, and the failures of both directions are joined into
 * one message. Either path can fall back on the secret stored under the account's id, which is why
 * the id is settled before credentials are read.
 */
#include "mail/accounts/account_check.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/accounts/account_credentials.h"
#include "mail/accounts/account_input.h"
#include "mail/accounts/account_store.h"
#include "mail/accounts/connection_test.h"
#include "text/unicode_space.h"

namespace kelo::mail {
namespace {

constexpr const char* kCheckAskPassword = "Informe a senha da conta.";

// The credential of a sign-in under test: token states of its own, never
// entered into the sign-in state, and no renewal written anywhere.
Result<MailCredential> signin_credential(MailSignInState& signin, const model::MailAccount& account,
                                         const signin::PendingSignIn& pending) {
    if (account.auth == model::MailAuth::oauth_google) {
        auto client = signin.google.client_or_error();
        if (!client) return fail(client.error());
        // The token state starts with the access token the sign-in just brought and its expiry,
        // and belongs to this credential alone.
        auto token = std::make_shared<signin::GoogleTokenState>(
            signin::CachedAccessToken{pending.access_token, pending.expires_at});
        return signin::GoogleCredential{account.username, pending.refresh_token, std::move(token), *client};
    }
    auto config = signin.microsoft.config_or_error();
    if (!config) return fail(config.error());
    // The null pointer stands where account_credentials puts its callback for storing a renewed
    // authorization, so a renewal during the test leaves the stored secret as it is.
    return signin::MicrosoftCredential{account.username, signin::new_microsoft_token_state(pending), *config, nullptr};
}

struct TestSubject {
    model::MailAccount account;
    MailCredential credential;
};

// A typed password wins and needs no look at the stored accounts. Without one, the stored password
// is used, provided the input still names the same login.
Result<TestSubject> password_subject(fw::App& app, MailSignInState& signin, const model::MailAccountInput& input,
                                     std::string_view id) {
    auto password = given_password(input);
    // A new account has no stored password to fall back on, so the question comes before the rest
    // of the input is checked.
    if (!password && id.empty()) return fail(kCheckAskPassword);
    auto account = normalize_account(input.account);
    if (!account) return fail(account.error());
    if (!password) {
        auto accounts = load_mail_accounts(app.stores());
        if (!accounts) return fail(accounts.error());
        auto stored = std::find_if(accounts->begin(), accounts->end(), [&](const auto& a) { return a.id == id; });
        // An account stored with OAuth keeps a refresh token under its id, not a password, so it
        // is treated like an account that is not there.
        if (stored == accounts->end() || stored->auth != model::MailAuth::password ||
            !same_login_target(*stored, *account))
            return fail(kCheckAskPassword);
        // account_credentials looks the secret up by this id.
        account->id = stored->id;
        auto credential = account_credentials(signin, app.services().credentials, *account);
        if (!credential) return fail(credential.error());
        return TestSubject{std::move(*account), std::move(*credential)};
    }
    return TestSubject{std::move(*account), PasswordCredential{std::move(*password)}};
}

// A finished sign-in supplies the credential itself; otherwise the stored authorization of the
// existing account does.
Result<TestSubject> oauth_subject(fw::App& app, MailSignInState& signin, const model::MailAccountInput& input,
                                  std::string_view id) {
    auto pending = pending_sign_in_for(signin, input);
    if (!pending) return fail(pending.error());
    std::optional<model::MailAccount> existing;
    if (!id.empty()) {
        // An id that finds no account leaves `existing` empty, and prepare_account_input decides
        // whether the input can stand without one.
        if (auto found = find_mail_account(app.stores(), id)) existing = std::move(*found);
    }
    auto prepared = prepare_account_input(existing, input.account, std::nullopt, *pending);
    if (!prepared) return fail(prepared.error());
    auto account = std::move(prepared->account);
    // `pending` is the result of the lookup, `*pending` the optional sign-in and `**pending` the
    // sign-in: a failed lookup has already returned, while an empty optional means that no new
    // sign-in was given.
    if (*pending) {
        auto credential = signin_credential(signin, account, **pending);
        if (!credential) return fail(credential.error());
        return TestSubject{std::move(account), std::move(*credential)};
    }
    account.id = existing->id;  // a kept secret means a stored account
    auto credential = account_credentials(signin, app.services().credentials, account);
    if (!credential) return fail(credential.error());
    return TestSubject{std::move(account), std::move(*credential)};
}

}  // namespace

Result<void> test_account(fw::App& app, MailSignInState& signin, const model::MailAccountInput& input,
                          const GraphEndpoint& graph) {
    // An id of white space only becomes empty here, which both paths take as a new account.
    std::string id(text::trim_unicode_space(input.account.id));
    auto subject = input.account.auth == model::MailAuth::password ? password_subject(app, signin, input, id)
                                                                   : oauth_subject(app, signin, input, id);
    if (!subject) return fail(subject.error());
    auto tests = join_connection_tests(subject->account, subject->credential, graph);
    std::vector<MailError> failures;
    // Both results are examined, so one run can report an incoming and an outgoing failure
    // together.
    if (!tests.incoming) failures.push_back(std::move(tests.incoming.error()));
    if (!tests.outgoing) failures.push_back(std::move(tests.outgoing.error()));
    if (failures.empty()) return {};
    return fail(join_unique_lines(failures));
}

}  // namespace kelo::mail
