#pragma once
// The browser half of an OAuth authorization-code sign-in with PKCE: bind
// the loopback listener, draw the verifier and the state, open the
// authorization address, and wait (up to five minutes, cancellable through
// the attempt) for the redirect that brings the code back.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/opener.h"
#include "signin/oauth_listener.h"
#include "signin/signin_slot.h"

namespace kelo::signin {

// Limits of one sign-in; tests shorten them.
struct SignInLimits {
    std::chrono::milliseconds wait{std::chrono::minutes(5)};
    std::chrono::milliseconds connection{std::chrono::seconds(10)};
};

struct AuthorizationGrant {
    std::string code;
    std::string verifier;
    std::string redirect_uri;
};

// What the provider's authorization address is made of.
struct AuthorizeRequest {
    std::string redirect_uri;
    std::string code_challenge;
    std::string state;
};

struct BrowserSignIn {
    platform::Opener& opener;
    std::function<std::string(const AuthorizeRequest&)> authorize_url;
    DescribeRedirectError describe_error;
    std::string timed_out_text;
    std::string cancelled_text;
    SignInLimits limits;
};

Result<AuthorizationGrant> authorize_in_browser(const SignInAttempt& attempt, const BrowserSignIn& how);

}  // namespace kelo::signin
