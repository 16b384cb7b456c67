/*
 * Binds the mail account operations to named commands. Each operation comes as two overloads of
 * one name: a plain one that takes its collaborators as parameters, and one that takes a Context
 * and an argument struct, draws the needed states from the context and calls the plain one. The
 * argument structs reach JSON through their json_record overloads. Saving, deleting and testing
 * pass straight on to the mail layer; telling the provider of an address is decided here.
 */
#include "commands/mail_accounts.h"

#include "commands/catalogue.h"
#include "mail/accounts/account_changes.h"
#include "mail/accounts/account_check.h"
#include "mail/accounts/mx_provider.h"
#include "mail/error.h"
#include "model/mail_presets.h"

namespace kelo::commands {

Result<model::MailAccount> mail_save_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                             const model::MailAccountInput& input) {
    return mail::save_account(app, state, signin, input);
}

Result<void> mail_delete_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                 std::string_view account_id) {
    return mail::delete_account(app, state, signin, account_id);
}

Result<void> mail_test_account(fw::App& app, mail::MailSignInState& signin, const model::MailAccountInput& input,
                               const mail::GraphEndpoint& graph) {
    return mail::test_account(app, signin, input, graph);
}

// A preset settles the answer even when it is neither of the two named here: such a domain gives
// none and its MX hosts are not asked. An address without a preset, say one at a company's own
// domain, goes on to the look-up.
std::optional<model::MailOAuthProvider> mail_detect_provider(std::string_view email, const MxProviderLookup& mx) {
    if (auto preset = model::detect_mail_preset(email)) {
        // The match is on the preset's name, so these two strings must stay equal to the names
        // detect_mail_preset gives; a renamed preset would fall through to none.
        if (preset->name == "Gmail") return model::MailOAuthProvider::google;
        if (preset->name == "Outlook.com") return model::MailOAuthProvider::microsoft;
        return std::nullopt;
    }
    auto domain = mail::email_domain(email);
    if (!domain) return std::nullopt;
    // `mx` must hold a function, since calling an empty std::function throws.
    return mx(*domain);
}

// ------------------------------------------------------------ the commands

struct AccountIdArgs {
    std::string account_id;
};
// "accountId" is the key in the JSON arguments; the C++ member can be renamed freely, the key
// cannot without changing the caller too.
constexpr auto json_record(kelo::json::Tag<AccountIdArgs>) {
    return kelo::json::record<AccountIdArgs>("AccountIdArgs",
                                             kelo::json::field("accountId", &AccountIdArgs::account_id));
}
struct MailAccountInputArgs {
    model::MailAccountInput input;
};
constexpr auto json_record(kelo::json::Tag<MailAccountInputArgs>) {
    return kelo::json::record<MailAccountInputArgs>("MailAccountInputArgs",
                                                    kelo::json::field("input", &MailAccountInputArgs::input));
}
struct MailDetectProviderArgs {
    std::string email;
};
constexpr auto json_record(kelo::json::Tag<MailDetectProviderArgs>) {
    return kelo::json::record<MailDetectProviderArgs>("MailDetectProviderArgs",
                                                      kelo::json::field("email", &MailDetectProviderArgs::email));
}

using MailSignIn = mail::MailSignInState;

Result<model::MailAccount> mail_save_account(Context& c, const MailAccountInputArgs& a) {
    return c.with<mail::MailState, MailSignIn>(
        [&](mail::MailState& m, MailSignIn& s) { return mail_save_account(c.app, m, s, a.input); });
}
Result<void> mail_delete_account(Context& c, const AccountIdArgs& a) {
    return c.with<mail::MailState, MailSignIn>(
        [&](mail::MailState& m, MailSignIn& s) { return mail_delete_account(c.app, m, s, a.account_id); });
}
// The endpoint is left to its default argument here; only callers of the plain overload can name
// another.
Result<void> mail_test_account(Context& c, const MailAccountInputArgs& a) {
    return c.with<MailSignIn>([&](MailSignIn& s) { return mail_test_account(c.app, s, a.input); });
}
// No provider is a successful empty answer, not a failure. The string argument selects the plain
// overload, and the system's MX look-up is supplied here.
Result<std::optional<model::MailOAuthProvider>> mail_detect_provider(Context&, const MailDetectProviderArgs& a) {
    return mail_detect_provider(a.email, &mail::system_mx_provider);
}

// The list is static because the span only points into it. Both overloads share a name, so the
// entry has to resolve to the one taking a Context.
std::span<const Command> mail_account_commands() {
    static const Command list[] = {
        command("mail_delete_account", Runs::Task, &mail_delete_account),
        command("mail_detect_provider", Runs::Task, &mail_detect_provider),
        command("mail_save_account", Runs::Task, &mail_save_account),
        command("mail_test_account", Runs::Task, &mail_test_account),
    };
    return list;
}

}  // namespace kelo::commands
