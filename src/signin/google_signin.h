#pragma once
// The Google sign-in: its state (the client in use, the cancel slot of the
// running attempt, the finished mail sign-ins waiting for their account, one
// token state per account), applying a newly chosen client, and the flow
// through the browser with the code exchange. The calendar's Google
// connection keeps a state of its own of the same type.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/signin_results.h"
#include "platform/opener.h"
#include "signin/browser_signin.h"
#include "signin/google_client.h"
#include "signin/google_token.h"
#include "signin/oauth_listener.h"
#include "signin/pending_signin.h"
#include "signin/signin_slot.h"

namespace kelo::signin {

inline constexpr std::string_view kGoogleSignInExpired =
    "O login com Google expirou; clique em “Entrar com Google” de novo.";
inline constexpr std::string_view kGoogleClientMissing =
    "Configure o acesso ao Google (ID e chave do cliente OAuth) para entrar com Google.";

class GoogleSignInState {
public:
    explicit GoogleSignInState(SharedGoogleClient client = nullptr)
        : client_(std::move(client)), pending_(std::string(kGoogleSignInExpired)) {}

    // Replaces the client, then drops every account's token state (tokens
    // obtained with another client are not reused).
    void set_client(SharedGoogleClient client);
    SharedGoogleClient client() const;
    Result<SharedGoogleClient> client_or_error() const;

    SignInCancelSlot& cancel_slot() { return slot_; }
    PendingSignIns& pending() { return pending_; }

    // The account's state, created empty when it has none.
    std::shared_ptr<GoogleTokenState> token_state_for(const std::string& account_id);
    // Replaces the account's state with one holding `token`.
    void put_token_state(const std::string& account_id, CachedAccessToken token);
    void forget_token_state(const std::string& account_id);

private:
    mutable std::mutex client_mu_;
    SharedGoogleClient client_;
    SignInCancelSlot slot_;
    PendingSignIns pending_;
    std::mutex states_mu_;
    std::map<std::string, std::shared_ptr<GoogleTokenState>, std::less<>> states_;
};

// Loads the client in use and gives it to every state (mail, then calendar).
model::GoogleClientInfo apply_google_oauth_client(platform::CredentialStore& credentials,
                                                  platform::SettingsStores& stores, const GoogleEndpoints& endpoints,
                                                  std::span<GoogleSignInState* const> states);

// What a sign-in asks for and insists on.
struct GoogleSignInProfile {
    std::string scope;
    std::vector<std::string> required_scopes;
    std::string missing_scope_message;
};

const GoogleSignInProfile& google_mail_profile();

std::string google_authorize_url(const GoogleOAuthClient& client, const GoogleSignInProfile& profile,
                                 std::string_view redirect_uri, std::string_view code_challenge, std::string_view state,
                                 const std::optional<std::string>& login_hint);

// The text for a redirect that came back with "error" (the description is not used).
std::string google_error_message(std::string_view error, std::string_view description = {});

struct GoogleIdentity {
    std::string email;
    std::string display_name;
};

// The "email" (with an "@") of a verified address ("email_verified" true or "true").
Result<GoogleIdentity> read_google_id_claims(std::string_view id_token);

Result<PendingSignIn> exchange_google_code(const GoogleOAuthClient& client, const GoogleSignInProfile& profile,
                                           const AuthorizationGrant& grant);

// One sign-in of `state` through the browser with `profile`'s scopes: the
// configured client (none: kGoogleClientMissing, before any attempt
// begins), a new attempt on the state's cancel slot (ending the one that
// waits), the loopback redirect within `limits`, and the code exchange.
// The attempt leaves the slot however it ends.
Result<PendingSignIn> google_browser_sign_in(GoogleSignInState& state, platform::Opener& opener,
                                             const GoogleSignInProfile& profile,
                                             const std::optional<std::string>& login_hint,
                                             const SignInLimits& limits = {});

// The whole mail sign-in; the answer carries the session id of the pending sign-in.
Result<model::OAuthSignInResult> run_google_sign_in(GoogleSignInState& state, platform::Opener& opener,
                                                    const std::optional<std::string>& login_hint,
                                                    const SignInLimits& limits = {});

}  // namespace kelo::signin
