#pragma once
// The Microsoft mail sign-in: its state (the configuration, the cancel slot
// of the running attempt, the finished sign-ins waiting for their account,
// the per-account token states), the code exchange and the whole flow
// through the browser. Nothing is written to disk or to the credential store
// here; saving the account takes the pending sign-in by its session id.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "model/signin_results.h"
#include "platform/opener.h"
#include "signin/browser_signin.h"
#include "signin/microsoft_config.h"
#include "signin/microsoft_token.h"
#include "signin/pending_signin.h"
#include "signin/signin_slot.h"

namespace kelo::signin {

inline constexpr std::string_view kMicrosoftSignInExpired =
    "O login com Microsoft expirou; clique em “Entrar com Microsoft” de novo.";

class MicrosoftSignInState {
public:
    explicit MicrosoftSignInState(std::shared_ptr<const MicrosoftOAuthConfig> config)
        : config_(std::move(config)), pending_(std::string(kMicrosoftSignInExpired)) {}

    // The configuration, or "O login com Microsoft não está disponível neste computador.".
    Result<std::shared_ptr<const MicrosoftOAuthConfig>> config_or_error() const;
    const std::shared_ptr<const MicrosoftOAuthConfig>& config() const { return config_; }
    SignInCancelSlot& cancel_slot() { return slot_; }
    PendingSignIns& pending() { return pending_; }

    // The account's state; created from `refresh_token` when it has none (an
    // existing state keeps its own refresh token).
    std::shared_ptr<MicrosoftTokenState> token_state_for(const std::string& account_id, std::string refresh_token);
    // Replaces the account's state with one seeded by a finished sign-in.
    void put_token_state(const std::string& account_id, const PendingSignIn& signin);
    void forget_token_state(const std::string& account_id);

private:
    const std::shared_ptr<const MicrosoftOAuthConfig> config_;
    SignInCancelSlot slot_;
    PendingSignIns pending_;
    std::mutex states_mu_;
    std::map<std::string, std::shared_ptr<MicrosoftTokenState>, std::less<>> states_;
};

// A token state from a finished sign-in: its refresh token, its access token in the IMAP slot.
std::shared_ptr<MicrosoftTokenState> new_microsoft_token_state(const PendingSignIn& signin);

// Trades the code for tokens and checks the answer (the IMAP permission, an
// access token, a refresh token, an identity).
Result<PendingSignIn> exchange_microsoft_code(const MicrosoftOAuthConfig& config, const AuthorizationGrant& grant);

// The whole sign-in; the answer carries the session id of the pending sign-in.
Result<model::OAuthSignInResult> run_microsoft_sign_in(MicrosoftSignInState& state, platform::Opener& opener,
                                                       const std::optional<std::string>& login_hint,
                                                       const SignInLimits& limits = {});

}  // namespace kelo::signin
