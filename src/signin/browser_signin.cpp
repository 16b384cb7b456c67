#include "signin/browser_signin.h"

#include <fmt/format.h>

#include "signin/signin_helpers.h"

namespace kelo::signin {

Result<AuthorizationGrant> authorize_in_browser(const SignInAttempt& attempt, const BrowserSignIn& how) {
    auto listener = LoopbackListener::bind();
    if (!listener) return fail(fmt::format("Não consegui abrir a porta local do login ({}).", listener.error()));
    AuthorizationGrant grant;
    grant.redirect_uri = listener->redirect_uri();
    grant.verifier = random_url_token(48);
    std::string state = random_url_token(24);
    std::string url = how.authorize_url({grant.redirect_uri, pkce_challenge_s256(grant.verifier), state});
    if (auto opened = open_in_browser(how.opener, url); !opened) return fail(opened.error());

    LoopbackWait wait{std::chrono::steady_clock::now() + how.limits.wait, attempt.cancel, how.limits.connection};
    auto code = run_loopback_server(std::move(*listener), state, how.describe_error, wait);
    if (!code) {
        switch (code.error().kind) {
            case LoopbackFailure::Kind::Refused: return fail(code.error().text);
            case LoopbackFailure::Kind::TimedOut: return fail(how.timed_out_text);
            case LoopbackFailure::Kind::Cancelled: return fail(how.cancelled_text);
        }
    }
    grant.code = std::move(*code);
    return grant;
}

}  // namespace kelo::signin
