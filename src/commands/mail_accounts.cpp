#include "commands/mail_accounts.h"

#include "mail/accounts/account_changes.h"
#include "mail/accounts/account_check.h"
#include "mail/error.h"
#include "model/mail_presets.h"

namespace kelo::commands {

using OrderedJson = nlohmann::ordered_json;

Result<OrderedJson> mail_save_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                      const model::MailAccountInput& input) {
    auto saved = mail::save_account(app, state, signin, input);
    if (!saved) return fail(saved.error());
    return model::mail_account_to_json(*saved);
}

Result<OrderedJson> mail_delete_account(fw::App& app, mail::MailState& state, mail::MailSignInState& signin,
                                        std::string_view account_id) {
    auto done = mail::delete_account(app, state, signin, account_id);
    if (!done) return fail(done.error());
    return OrderedJson(nullptr);
}

Result<OrderedJson> mail_test_account(fw::App& app, mail::MailSignInState& signin, const model::MailAccountInput& input,
                                      const mail::GraphEndpoint& graph) {
    auto tested = mail::test_account(app, signin, input, graph);
    if (!tested) return fail(tested.error());
    return OrderedJson(nullptr);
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
