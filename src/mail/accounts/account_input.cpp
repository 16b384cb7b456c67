/*
 * Turns the account form's input into a normalized account and an instruction for its stored
 * secret, without writing either to a store. given_password and pending_sign_in_for yield the two
 * optional values that prepare_account_input takes, and its result says whether the secret is kept
 * or replaced.
 */
#include "mail/accounts/account_input.h"

#include <fmt/format.h>

#include "mail/accounts/account_store.h"
#include "mail/accounts/app_passwords.h"
#include "model/mail_presets.h"
#include "text/ascii.h"
#include "text/unicode_space.h"

namespace kelo::mail {
namespace {

bool same_endpoint(const model::MailServer& a, const model::MailServer& b) {
    return a.host == b.host && a.port == b.port && a.security == b.security;
}

}  // namespace

// Emptiness is tested after normalization, so a Gmail password made only of white space counts as
// not given.
std::optional<std::string> given_password(const model::MailAccountInput& input) {
    if (!input.password) return std::nullopt;
    auto p = normalize_account_password(input.account, *input.password);
    if (p.empty()) return std::nullopt;
    return p;
}

bool same_login_target(const model::MailAccount& stored, const model::MailAccount& input) {
    return same_endpoint(stored.imap, input.imap) && same_endpoint(stored.smtp, input.smtp) &&
           stored.username == input.username;
}

Result<PreparedAccount> prepare_account_input(const std::optional<model::MailAccount>& stored, model::MailAccount input,
                                              const std::optional<std::string>& password,
                                              const std::optional<signin::PendingSignIn>& signin) {
    // A new account has no secret to keep, and after a change of kind the stored one belongs to
    // the other way of signing in; both need fresh proof.
    bool kind_changed = !stored || stored->auth != input.auth;
    if (input.auth == model::MailAuth::password) {
        if (kind_changed && !password) return fail("Informe a senha da conta.");
        auto account = normalize_account(std::move(input));
        if (!account) return fail(account.error());
        if (password) return PreparedAccount{std::move(*account), NewPassword{*password}};
        return PreparedAccount{std::move(*account), KeepSecret{}};
    }
    bool google = input.auth == model::MailAuth::oauth_google;
    std::string_view provider = google ? "Google" : "Microsoft";
    if (kind_changed && !signin) return fail(fmt::format("Clique em “Entrar com {}” antes de salvar.", provider));
    std::string typed(text::trim_unicode_space(input.email));
    if (signin) {
        // A blank address accepts the one that signed in. Otherwise they must match, ignoring
        // ASCII case, so that one mailbox's authorization is not saved under another's address.
        if (!typed.empty() && !text::iequals_ascii(typed, signin->email))
            return fail(fmt::format("Você entrou {} como {}, mas o e-mail da conta é {}. Entre com a conta certa.",
                                    google ? "no Google" : "na Microsoft", signin->email, typed));
        input.email = signin->email;
        if (text::trim_unicode_space(input.display_name).empty()) input.display_name = signin->display_name;
    } else {
        if (!text::iequals_ascii(typed, stored->email))
            return fail(fmt::format("Para trocar o e-mail, clique em “Reconectar com {}”.", provider));
        input.email = stored->email;
    }
    // Emptied so that normalize_account fills it with the address just set; a user name sent by
    // the form has no effect for OAuth.
    input.username.clear();
    auto preset = google ? model::gmail_preset() : model::office365_preset();
    input.imap = preset.imap;
    input.smtp = preset.smtp;
    auto account = normalize_account(std::move(input));
    if (!account) return fail(account.error());
    if (!signin) return PreparedAccount{std::move(*account), KeepSecret{}};
    if (google) return PreparedAccount{std::move(*account), NewGoogleAuthorization{*signin}};
    return PreparedAccount{std::move(*account), NewMicrosoftAuthorization{*signin}};
}

Result<std::optional<signin::PendingSignIn>> pending_sign_in_for(MailSignInState& state,
                                                                 const model::MailAccountInput& input) {
    if (!input.oauth_session || input.account.auth == model::MailAuth::password) return std::nullopt;
    // Trimming only decides whether the id is blank; the lookup below uses it exactly as sent.
    if (text::trim_unicode_space(*input.oauth_session).empty()) return std::nullopt;
    auto& pending =
        input.account.auth == model::MailAuth::oauth_google ? state.google.pending() : state.microsoft.pending();
    auto found = pending.take(*input.oauth_session);
    if (!found) return fail(found.error());
    return std::optional<signin::PendingSignIn>(std::move(*found));
}

}  // namespace kelo::mail
