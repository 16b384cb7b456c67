#include "commands/mail_signin.h"

#include <vector>

#include "commands/app_opener.h"
#include "json/json.h"

namespace kelo::commands {
namespace {

using json = nlohmann::ordered_json;

Result<json> sign_in_answer(const Result<model::OAuthSignInResult>& r) {
    if (!r) return fail(r.error());
    return kelo::json::to_ordered(*r);
}

std::vector<signin::GoogleSignInState*> google_states(mail::MailSignInState& state,
                                                      std::span<signin::GoogleSignInState* const> others) {
    std::vector<signin::GoogleSignInState*> all{&state.google};
    all.insert(all.end(), others.begin(), others.end());
    return all;
}

}  // namespace

Result<json> mail_microsoft_sign_in(mail::MailSignInState& state, fw::App& app,
                                    const std::optional<std::string>& login_hint, const signin::SignInLimits& limits) {
    return sign_in_answer(signin::run_microsoft_sign_in(state.microsoft, opener_of(app), login_hint, limits));
}

Result<json> mail_google_sign_in(mail::MailSignInState& state, fw::App& app,
                                 const std::optional<std::string>& login_hint, const signin::SignInLimits& limits) {
    return sign_in_answer(signin::run_google_sign_in(state.google, opener_of(app), login_hint, limits));
}

json mail_microsoft_cancel(mail::MailSignInState& state) {
    state.microsoft.cancel_slot().cancel();
    return nullptr;
}

json mail_google_cancel(mail::MailSignInState& state) {
    state.google.cancel_slot().cancel();
    return nullptr;
}

json mail_google_available(mail::MailSignInState& state) { return state.google.client() != nullptr; }

Result<json> google_oauth_info(mail::MailSignInState& state, fw::App& app) {
    return kelo::json::to_ordered(
        signin::load_google_oauth_client(app.credentials(), app.stores(), state.google_endpoints).info);
}

model::GoogleClientInfo apply_google_client(mail::MailSignInState& state, fw::App& app,
                                            std::span<signin::GoogleSignInState* const> others) {
    auto all = google_states(state, others);
    return signin::apply_google_oauth_client(app.credentials(), app.stores(), state.google_endpoints, all);
}

Result<json> google_oauth_save(mail::MailSignInState& state, fw::App& app, const std::string& client_id,
                               const std::string& client_secret, std::span<signin::GoogleSignInState* const> others) {
    if (auto r = signin::save_google_oauth_client(app.credentials(), app.stores(), client_id, client_secret); !r)
        return fail(r.error());
    return kelo::json::to_ordered(apply_google_client(state, app, others));
}

Result<json> google_oauth_clear(mail::MailSignInState& state, fw::App& app,
                                std::span<signin::GoogleSignInState* const> others) {
    if (auto r = signin::clear_google_oauth_client(app.credentials(), app.stores()); !r) return fail(r.error());
    return kelo::json::to_ordered(apply_google_client(state, app, others));
}

}  // namespace kelo::commands
