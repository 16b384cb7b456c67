/*
 * Carries the browser sign-ins for mail and the care of the user's Google OAuth client. The plain
 * functions take their states as parameters; the Context overloads further down borrow those
 * states, unpack the JSON arguments and call them. A changed client is first written to or cleared
 * from the store and then applied, and applying reads the store again. The calendar keeps a Google
 * sign-in state of its own, so save and clear borrow it along with the mail state to keep both on
 * one client.
 */
#include "commands/mail_signin.h"

#include <vector>

#include "calendar/cal_state.h"
#include "commands/catalogue.h"
#include "framework/app_opener.h"
#include "json/json.h"

namespace kelo::commands {
namespace {

// Puts the mail state's own Google sign-in first, then the others in the order given. The pointers
// are borrowed, so the states must outlive the list.
std::vector<signin::GoogleSignInState*> google_states(mail::MailSignInState& state,
                                                      std::span<signin::GoogleSignInState* const> others) {
    std::vector<signin::GoogleSignInState*> all{&state.google};
    all.insert(all.end(), others.begin(), others.end());
    return all;
}

}  // namespace

Result<model::OAuthSignInResult> mail_microsoft_sign_in(mail::MailSignInState& state, fw::App& app,
                                                        const std::optional<std::string>& login_hint,
                                                        const signin::SignInLimits& limits) {
    return signin::run_microsoft_sign_in(state.microsoft, fw::opener_of(app), login_hint, limits);
}

Result<model::OAuthSignInResult> mail_google_sign_in(mail::MailSignInState& state, fw::App& app,
                                                     const std::optional<std::string>& login_hint,
                                                     const signin::SignInLimits& limits) {
    return signin::run_google_sign_in(state.google, fw::opener_of(app), login_hint, limits);
}

// Answers success in any case; the caller does not learn from it whether a sign-in was under way.
Result<void> mail_microsoft_cancel(mail::MailSignInState& state) {
    state.microsoft.cancel_slot().cancel();
    return {};
}

Result<void> mail_google_cancel(mail::MailSignInState& state) {
    state.google.cancel_slot().cancel();
    return {};
}

// Looks only at the client held in memory, not at the credential store, so it can answer
// synchronously. A client that is stored but not yet applied does not count.
bool mail_google_available(mail::MailSignInState& state) { return state.google.client() != nullptr; }

// Loads the client from the store and keeps only its info. No sign-in state is handed over, so
// asking does not change which client is in use.
Result<model::GoogleClientInfo> google_oauth_info(mail::MailSignInState& state, fw::App& app) {
    return signin::load_google_oauth_client(app.credentials(), app.stores(), state.google_endpoints).info;
}

model::GoogleClientInfo apply_google_client(mail::MailSignInState& state, fw::App& app,
                                            std::span<signin::GoogleSignInState* const> others) {
    auto all = google_states(state, others);
    return signin::apply_google_oauth_client(app.credentials(), app.stores(), state.google_endpoints, all);
}

Result<model::GoogleClientInfo> google_oauth_save(mail::MailSignInState& state, fw::App& app,
                                                  const std::string& client_id, const std::string& client_secret,
                                                  std::span<signin::GoogleSignInState* const> others) {
    // The store comes first because apply_google_client takes no id or secret and works from what
    // is stored. When saving fails, the error goes back before any sign-in state is touched.
    if (auto r = signin::save_google_oauth_client(app.credentials(), app.stores(), client_id, client_secret); !r)
        return fail(r.error());
    return apply_google_client(state, app, others);
}

Result<model::GoogleClientInfo> google_oauth_clear(mail::MailSignInState& state, fw::App& app,
                                                   std::span<signin::GoogleSignInState* const> others) {
    // Same order as saving: a failed clear leaves the sign-in states as they were. The answer
    // describes the client in use after the clear, not the one removed.
    if (auto r = signin::clear_google_oauth_client(app.credentials(), app.stores()); !r) return fail(r.error());
    return apply_google_client(state, app, others);
}

// ------------------------------------------------------------ the commands

struct LoginHintArgs {
    std::optional<std::string> login_hint;
};
// Found by argument-dependent lookup through the struct inside Tag, so it must stay in the
// struct's namespace. The key is the name the page sends: the member can be renamed freely, the
// key only together with its callers.
constexpr auto json_record(kelo::json::Tag<LoginHintArgs>) {
    return kelo::json::record<LoginHintArgs>("LoginHintArgs",
                                             kelo::json::field("loginHint", &LoginHintArgs::login_hint));
}
struct GoogleOAuthSaveArgs {
    std::string client_id;
    std::string client_secret;
};
constexpr auto json_record(kelo::json::Tag<GoogleOAuthSaveArgs>) {
    using A = GoogleOAuthSaveArgs;
    return kelo::json::record<A>("GoogleOAuthSaveArgs", kelo::json::field("clientId", &A::client_id),
                                 kelo::json::field("clientSecret", &A::client_secret));
}

using MailSignIn = mail::MailSignInState;
using ClientAnswer = Result<model::GoogleClientInfo>;
using SignInAnswer = Result<model::OAuthSignInResult>;

ClientAnswer google_oauth_clear(Context& c, const NoArgs&) {
    return c.with<MailSignIn, calendar::CalState>([&](MailSignIn& m, calendar::CalState& cal) {
        // The calendar state keeps ownership; the array lends a raw pointer for the length of this
        // call. Without it the calendar would go on with the client from before the change.
        signin::GoogleSignInState* others[] = {cal.google_sign_in.get()};
        return google_oauth_clear(m, c.app, others);
    });
}
ClientAnswer google_oauth_info(Context& c, const NoArgs&) {
    return c.with<MailSignIn>([&](MailSignIn& m) { return google_oauth_info(m, c.app); });
}
ClientAnswer google_oauth_save(Context& c, const GoogleOAuthSaveArgs& a) {
    return c.with<MailSignIn, calendar::CalState>([&](MailSignIn& m, calendar::CalState& cal) {
        signin::GoogleSignInState* others[] = {cal.google_sign_in.get()};
        return google_oauth_save(m, c.app, a.client_id, a.client_secret, others);
    });
}
Result<bool> mail_google_available(Context& c, const NoArgs&) {
    // The lambda names Result<bool> because the plain function returns a bare bool, while the
    // command answers with a Result.
    return c.with<MailSignIn>([](MailSignIn& m) -> Result<bool> { return mail_google_available(m); });
}
Result<void> mail_google_cancel(Context& c, const NoArgs&) {
    return c.with<MailSignIn>([](MailSignIn& m) { return mail_google_cancel(m); });
}
SignInAnswer mail_google_sign_in(Context& c, const LoginHintArgs& a) {
    // The limits are left out, so a sign-in started from the page runs with the default
    // SignInLimits.
    return c.with<MailSignIn>([&](MailSignIn& m) { return mail_google_sign_in(m, c.app, a.login_hint); });
}
Result<void> mail_microsoft_cancel(Context& c, const NoArgs&) {
    return c.with<MailSignIn>([](MailSignIn& m) { return mail_microsoft_cancel(m); });
}
SignInAnswer mail_microsoft_sign_in(Context& c, const LoginHintArgs& a) {
    return c.with<MailSignIn>([&](MailSignIn& m) { return mail_microsoft_sign_in(m, c.app, a.login_hint); });
}

// The cancels and the availability test work on the state in memory and run synchronously; the
// others reach the credential store or go through a browser sign-in, so they run as tasks. The
// list is static because the returned span only points at it.
std::span<const Command> mail_signin_commands() {
    static const Command list[] = {
        command("google_oauth_clear", Runs::Task, &google_oauth_clear),
        command("google_oauth_info", Runs::Task, &google_oauth_info),
        command("google_oauth_save", Runs::Task, &google_oauth_save),
        command("mail_google_available", Runs::Sync, &mail_google_available),
        command("mail_google_cancel", Runs::Sync, &mail_google_cancel),
        command("mail_google_sign_in", Runs::Task, &mail_google_sign_in),
        command("mail_microsoft_cancel", Runs::Sync, &mail_microsoft_cancel),
        command("mail_microsoft_sign_in", Runs::Task, &mail_microsoft_sign_in),
    };
    return list;
}

}  // namespace kelo::commands
