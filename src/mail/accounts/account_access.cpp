/*
 * Turns a stored credential into the login for one connection and refresh failures into mail
 * errors. A login source wraps the credential in a closure, and each login asked of it runs the
 * credential through account_access_token again, so the token is obtained at that moment and not
 * when the source is made.
 */
#include "mail/accounts/account_access.h"

namespace kelo::mail {

MailError refresh_mail_error(model::MailAuth auth, signin::RefreshError error) {
    MailErrorKind kind = MailErrorKind::Other;
    if (auth == model::MailAuth::oauth_microsoft) {
        switch (error.kind) {
            case signin::RefreshError::Kind::Revoked:
            case signin::RefreshError::Kind::Rejected: kind = MailErrorKind::LoginRejected; break;
            case signin::RefreshError::Kind::Network: kind = MailErrorKind::Connection; break;
            case signin::RefreshError::Kind::Other: break;
        }
    }
    return {std::move(error.text), std::nullopt, kind};
}

std::expected<MailLogin, MailError> account_access_token(const MailCredential& credential, bool force) {
    if (const auto* p = std::get_if<PasswordCredential>(&credential)) return PasswordLogin{p->password};
    if (const auto* g = std::get_if<signin::GoogleCredential>(&credential)) {
        auto token = signin::refresh_google_token(*g, force);
        if (!token) return std::unexpected(refresh_mail_error(model::MailAuth::oauth_google, std::move(token.error())));
        return XOAuth2Login{g->user, std::move(*token)};
    }
    // The last alternative left after the two checks; a type added to MailCredential needs its own
    // branch, or std::get throws here.
    const auto& m = std::get<signin::MicrosoftCredential>(credential);
    auto token = signin::refresh_microsoft_token(m, signin::MicrosoftResource::Imap, force);
    if (!token) return std::unexpected(refresh_mail_error(model::MailAuth::oauth_microsoft, std::move(token.error())));
    return XOAuth2Login{m.user, std::move(*token)};
}

LoginSource login_source(MailCredential credential) {
    bool is_password = std::holds_alternative<PasswordCredential>(credential);
    // The closure owns the credential, so the source does not depend on the caller's copy.
    return {is_password, [c = std::move(credential)](bool force) { return account_access_token(c, force); }};
}

}  // namespace kelo::mail
