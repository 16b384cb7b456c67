/*
 * Connects to an account's incoming server and returns a logged-in IMAP client. The outermost call
 * takes a login from its source, wraps one attempt in a time limit and may repeat that attempt
 * with a renewed token. An attempt goes in a fixed order: TCP, TLS when the port starts with it,
 * greeting, STARTTLS when configured, then login, and the first step that fails ends it with a
 * MailError. The error's kind matters as much as its text, since the repeat is decided from it.
 */
#include "mail/connections/imap_connect.h"

#include <fmt/format.h>

#include "model/mail_presets.h"
#include "net/tcp_stream.h"
#include "text/ascii.h"
#include "text/base64.h"

namespace kelo::mail {
namespace {

using net::imap::Client;
using net::imap::Error;

constexpr MailSide kImap = MailSide::Imap;

std::string describe(const Error& e) {
    switch (e.kind) {
        case Error::Kind::No: return "NO " + e.message;
        case Error::Kind::Bad: return "BAD " + e.message;
        default: return e.message;
    }
}

bool has_control(std::string_view s) {
    // The cast matters where char is signed: the bytes of a UTF-8 "ã" would be negative there,
    // count as below 0x20, and make an accented user name look like it holds control characters.
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

std::expected<void, MailError> read_imap_greeting(Client& client, const std::string& host, net::Deadline deadline) {
    auto g = client.read_greeting(deadline);
    if (g) return {};
    // A server that hangs up at once gets a message of its own; other greeting failures carry the
    // client's reason in parentheses.
    if (g.error().kind == Error::Kind::Closed)
        return std::unexpected(mail_error_text(
            fmt::format("{}: o servidor {} fechou a conexão logo ao conectar.", side_label(kImap), host)));
    return std::unexpected(mail_error_text(
        fmt::format("{}: o servidor {} não respondeu como IMAP ({}).", side_label(kImap), host, g.error().message)));
}

std::expected<void, MailError> log_in(Client& client, const model::MailAccount& account, const MailLogin& login,
                                      net::Deadline deadline) {
    std::expected<net::imap::Completion, Error> done;
    if (auto* p = std::get_if<PasswordLogin>(&login)) {
        done = client.login(account.username, p->password, deadline);
    } else {
        const auto& x = std::get<XOAuth2Login>(login);
        // Byte 0x01 separates the fields of the XOAUTH2 response, so a control character inside
        // the user or token could end a field early. Refused becomes a Protocol error in
        // imap_error, not LoginRejected, so no token refresh follows.
        if (has_control(x.user) || has_control(x.access_token)) {
            Error refused{Error::Kind::Refused, "usuário ou token com caractere de controle", {}, {}};
            return std::unexpected(imap_error(refused));
        }
        std::string response = xoauth2_initial_response(x.user, x.access_token);
        auto answer = [&response](std::string_view challenge) {
            // An empty challenge asks for the initial response (once); a
            // non-empty one is the server's error report, answered empty.
            std::string out = challenge.empty() ? std::move(response) : std::string();
            response.clear();
            return out;
        };
        // The encoded copy is built from `response` before the call starts, so the callback still
        // has the full text to hand out if the server sends an empty challenge.
        done = client.authenticate("XOAUTH2 " + text::base64_encode(response), answer, deadline);
    }
    if (done) return {};
    const auto& e = done.error();
    // NO and BAD are the server's own answers to the login, so they become LoginRejected, the one
    // kind connect_imap_for_account may retry. Other failures keep the kind imap_error gives them.
    if (e.kind == Error::Kind::No || e.kind == Error::Kind::Bad)
        return std::unexpected(explain_login_rejection(kImap, account, e.message));
    return std::unexpected(imap_error(e));
}

}  // namespace

std::string xoauth2_initial_response(std::string_view user, std::string_view token) {
    std::string out = "user=";
    // The literals are split on purpose: a hex escape takes every hex digit after it, so
    // "\x01auth" would be read as the single byte 0x1a followed by "uth".
    out.append(user).append("\x01").append("auth=Bearer ").append(token).append("\x01\x01");
    return out;
}

std::expected<ImapSession, MailError> open_imap_session(const model::MailAccount& account, const MailLogin& login,
                                                        net::Deadline deadline, CancelPtr cancel) {
    const auto& server = account.imap;
    const bool plain = server.security == model::MailSecurity::plain;
    // Checked before any socket is opened, so an unencrypted login to another host fails without a
    // connection attempt.
    if (plain && !model::is_loopback_host(server.host)) return std::unexpected(plain_connection_refused(kImap));
    // A plain connection goes to a loopback address only, whatever the name
    // resolves to; the name is the one the guard accepted (trimmed).
    auto tcp = plain ? net::TcpStream::connect_loopback(text::trim_ascii(server.host), server.port, deadline, cancel)
                     : net::TcpStream::connect(server.host, server.port, deadline, cancel);
    if (!tcp) return std::unexpected(network_failure_error(kImap, server.host, server.port, tcp.error()));

    std::unique_ptr<net::ByteStream> stream = std::move(*tcp);
    // With this mode the server expects TLS from the first byte, so the stream is wrapped before
    // the client exists and the greeting is already read encrypted.
    if (server.security == model::MailSecurity::tls) {
        auto tls = stream->start_tls(server.host, deadline);
        if (!tls) return std::unexpected(tls_failure_error(kImap, server.host, tls.error().message));
        stream = std::move(*tls);
    }
    auto client = std::make_unique<Client>(std::move(stream));
    if (auto g = read_imap_greeting(*client, server.host, deadline); !g) return std::unexpected(g.error());
    // STARTTLS is a command, so it has to wait for the greeting, and it must succeed before log_in
    // sends the credentials. A failed upgrade ends the attempt; there is no fallback to the
    // unencrypted stream.
    if (server.security == model::MailSecurity::start_tls) {
        auto up = client->starttls(server.host, deadline);
        if (!up) {
            // A TLS failure speaks for itself; any other cause is marked as the command failing,
            // e.g. "STARTTLS recusado: NO not available".
            std::string cause =
                up.error().kind == Error::Kind::Tls ? up.error().message : "STARTTLS recusado: " + describe(up.error());
            return std::unexpected(tls_failure_error(kImap, server.host, cause));
        }
    }
    if (auto in = log_in(*client, account, login, deadline); !in) return std::unexpected(in.error());
    return client;
}

std::expected<ImapSession, MailError> connect_imap(const model::MailAccount& account, const MailLogin& login,
                                                   CancelPtr cancel, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto session = open_imap_session(account, login, deadline, std::move(cancel));
    // Past the deadline any failure, even a rejected login, is replaced by the timeout text with
    // kind Connection. A session that was opened just in time is still returned.
    if (session || std::chrono::steady_clock::now() < deadline) return session;
    return std::unexpected(MailError{
        fmt::format("{}: o servidor {} não respondeu em {} s.", side_label(kImap), account.imap.host, limit.count()),
        std::nullopt, MailErrorKind::Connection});
}

std::expected<ImapSession, MailError> connect_imap_for_account(const model::MailAccount& account,
                                                               const LoginSource& source, CancelPtr cancel) {
    auto login = source.login(false);
    if (!login) return std::unexpected(login.error());
    // `cancel` is copied, not moved, because the second attempt below needs it too. That attempt
    // gets a full time limit of its own.
    auto session = connect_imap(account, *login, cancel);
    if (session || source.is_password || session.error().kind != MailErrorKind::LoginRejected) return session;
    auto fresh = source.login(true);
    if (!fresh) return std::unexpected(fresh.error());
    return connect_imap(account, *fresh, cancel);
}

}  // namespace kelo::mail
