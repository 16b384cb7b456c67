/*
 * Turns an account and a login into SMTP settings, then uses them either to test the server or to
 * send one message. Both callers build the same transport, add their own total time limit and pass
 * it to the SMTP client. Failures come back through a shared translation into the user's text, but
 * each caller first handles the one case that means something different to it: a temporary reply
 * in the test, a timeout in the send.
 */
#include "mail/connections/smtp.h"

#include <fmt/format.h>

#include "model/mail_presets.h"
#include "net/address_policy.h"
#include "text/ascii.h"

namespace kelo::mail {

namespace {

constexpr MailSide kSmtp = MailSide::Smtp;

}  // namespace

std::expected<SmtpTransport, MailError> build_smtp_transport(const model::MailAccount& account, const MailLogin& login,
                                                             CancelPtr cancel) {
    const auto& server = account.smtp;
    // Filled in here except for `options.total`, which each caller sets for its own kind of work.
    SmtpTransport t;
    t.server.host = server.host;
    t.server.port = server.port;
    switch (server.security) {
        case model::MailSecurity::tls: t.server.security = net::SmtpSecurity::Tls; break;
        case model::MailSecurity::start_tls: t.server.security = net::SmtpSecurity::StartTls; break;
        case model::MailSecurity::plain:
            // Refusing here means neither the test nor the send reaches the network with an
            // unencrypted login for another host.
            if (!model::is_loopback_host(server.host)) return std::unexpected(plain_connection_refused(kSmtp));
            t.server.security = net::SmtpSecurity::Plain;
            // The trimmed name replaces the one copied above, so stray spaces around "localhost"
            // do not reach the name lookup. The TLS modes keep the host as configured.
            t.server.host = std::string(text::trim_ascii(server.host));
            // Whatever the name resolves to, the connection goes to this machine only.
            t.options.policy = net::is_loopback_address;
            break;
    }
    // A password logs in as the account's user name, while OAuth brings its own user, which may
    // differ from it. Only one of `password` and `bearer` is filled.
    if (const auto* password = std::get_if<PasswordLogin>(&login)) {
        t.login.user = account.username;
        t.login.password = password->password;
    } else {
        const auto& oauth = std::get<XOAuth2Login>(login);
        t.login.user = oauth.user;
        t.login.bearer = oauth.access_token;
    }
    t.options.step = kSmtpStepLimit;
    t.options.cancel = std::move(cancel);
    return t;
}

MailError smtp_error_text(const model::MailAccount& account, const net::SmtpError& error) {
    using Kind = net::SmtpError::Kind;
    const auto label = side_label(kSmtp);
    const std::string& host = account.smtp.host;
    switch (error.kind) {
        // Gives the error the LoginRejected kind, by which a caller can tell that a new token is
        // worth trying. Most other cases here end as kind Other.
        case Kind::LoginRejected: return explain_login_rejection(kSmtp, account, error.text);
        case Kind::Timeout:
            return mail_error_text(fmt::format("{}: o servidor {} não respondeu a tempo.", label, host));
        case Kind::Tls: return tls_failure_error(kSmtp, host, error.text);
        case Kind::Refused:
            // Reuses the connection texts shared with IMAP by rebuilding an IoError; for these two
            // kinds the text names the host and leaves `error.text` out.
            return network_failure_error(kSmtp, host, account.smtp.port, {net::IoError::Kind::Refused, 0, error.text});
        case Kind::NotFound:
            return network_failure_error(kSmtp, host, account.smtp.port,
                                         {net::IoError::Kind::NameNotFound, 0, error.text});
        case Kind::NoAuthMechanism:
            return mail_error_text(fmt::format(
                "{}: o servidor {} não oferece login por senha nesta porta (tente STARTTLS na 587 ou TLS na 465).",
                label, host));
        case Kind::Reply:
            // 5xx is a permanent refusal in SMTP, so 550 is told as the server refusing the
            // message. A temporary 451 leaves the switch and gets the general text at the end.
            if (error.reply >= 500)
                return mail_error_text(fmt::format("{}: o servidor recusou a mensagem ({}).", label, error.text));
            break;
        default: break;
    }
    return mail_error_text(fmt::format("{}: falha ao falar com {} ({}).", label, host, error.text));
}

std::expected<void, MailError> test_smtp_account(const model::MailAccount& account, const MailLogin& login,
                                                 CancelPtr cancel) {
    auto t = build_smtp_transport(account, login, std::move(cancel));
    if (!t) return std::unexpected(t.error());
    // The whole test may take 60 s, while a single step is still held to the 30 s set in
    // build_smtp_transport.
    t->options.total = kSmtpTestLimit;
    auto done = net::smtp_check(t->server, t->login, t->options);
    if (done) return {};
    const auto& e = done.error();
    // A temporary reply such as 421 says the server did not answer the test, not that the settings
    // are wrong. A reply of 0 is left to the general text, as is 5xx to the refusal text.
    if (e.kind == net::SmtpError::Kind::Reply && e.reply < 500 && e.reply != 0)
        return std::unexpected(mail_error_text(
            fmt::format("{}: o servidor {} não respondeu ao teste.", side_label(kSmtp), account.smtp.host)));
    return std::unexpected(smtp_error_text(account, e));
}

std::expected<void, MailError> send_via_smtp(const model::MailAccount& account, const MailLogin& login,
                                             const OutgoingMessage& message, CancelPtr cancel) {
    auto t = build_smtp_transport(account, login, std::move(cancel));
    if (!t) return std::unexpected(t.error());
    t->options.total = kSmtpSendLimit;
    auto done = net::smtp_send(t->server, t->login, message.sender, message.recipients, message.bytes, t->options);
    if (done) return {};
    // Time can run out after the message was handed over but before the server confirmed it, so
    // the text leaves the outcome open instead of stating that nothing was sent.
    if (done.error().kind == net::SmtpError::Kind::Timeout)
        return std::unexpected(
            mail_error_text(fmt::format("{}: o servidor {} não respondeu a tempo; a mensagem pode não ter saído.",
                                        side_label(kSmtp), account.smtp.host)));
    return std::unexpected(smtp_error_text(account, done.error()));
}

}  // namespace kelo::mail
