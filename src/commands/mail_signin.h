#pragma once
// Commands of mail sign-in: the Microsoft and Google sign-ins through the
// browser, cancelling them, whether Google sign-in is available, and the
// user's own Google OAuth client (shown, saved, cleared). The client
// commands touch the credential store, so they run as tasks, never on the
// window's thread.
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "framework/app.h"
#include "mail/signin_state.h"
#include "model/signin_results.h"

namespace kelo::commands {

// loginHint -> {session_id, email, display_name}
Result<model::OAuthSignInResult> mail_microsoft_sign_in(mail::MailSignInState& state, fw::App& app,
                                                        const std::optional<std::string>& login_hint,
                                                        const signin::SignInLimits& limits = {});
Result<model::OAuthSignInResult> mail_google_sign_in(mail::MailSignInState& state, fw::App& app,
                                                     const std::optional<std::string>& login_hint,
                                                     const signin::SignInLimits& limits = {});

Result<void> mail_microsoft_cancel(mail::MailSignInState& state);
Result<void> mail_google_cancel(mail::MailSignInState& state);
// True when a Google client is set.
bool mail_google_available(mail::MailSignInState& state);

// -> {source, client_id}. Saving and clearing put the client now in use into
// the mail state and `others`, the further Google sign-in states (the
// calendar's), dropping their cached access tokens.
Result<model::GoogleClientInfo> google_oauth_info(mail::MailSignInState& state, fw::App& app);
Result<model::GoogleClientInfo> google_oauth_save(mail::MailSignInState& state, fw::App& app,
                                                  const std::string& client_id, const std::string& client_secret,
                                                  std::span<signin::GoogleSignInState* const> others = {});
Result<model::GoogleClientInfo> google_oauth_clear(mail::MailSignInState& state, fw::App& app,
                                                   std::span<signin::GoogleSignInState* const> others = {});

// The start-up step: puts the stored client in use. Returns its source.
model::GoogleClientInfo apply_google_client(mail::MailSignInState& state, fw::App& app,
                                            std::span<signin::GoogleSignInState* const> others = {});

}  // namespace kelo::commands
