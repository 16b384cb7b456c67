#pragma once
// Sending mail over SMTP with libcurl: one connection per operation, nothing
// pooled. TLS is always verified (system trust store, or the bundle that
// CURL_CA_BUNDLE / SSL_CERT_FILE names):
//   - Tls: TLS from the first byte (smtps), on whatever port is given;
//   - StartTls: STARTTLS is required before anything else; a server that
//     does not offer it fails (Kind::Tls);
//   - Plain: no TLS; the caller decides where that is allowed (see `policy`).
// A password logs in with the mechanisms curl and the server share (PLAIN,
// LOGIN, ...); a bearer token with XOAUTH2 only. A login refused by the
// server's answer to AUTH is Kind::LoginRejected, and only that is.
// No command text (AUTH carries the secret) reaches an error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "net/address_policy.h"

namespace kelo::net {

enum class SmtpSecurity { Tls, StartTls, Plain };

struct SmtpServer {
    std::string host;
    std::uint16_t port = 0;
    SmtpSecurity security = SmtpSecurity::Tls;
};

struct SmtpLogin {
    std::string user;
    std::string password;               // with a password login
    std::optional<std::string> bearer;  // an OAuth access token: XOAUTH2 only
};

struct SmtpError {
    enum class Kind {
        LoginRejected,    // the server refused AUTH
        NoAuthMechanism,  // no mechanism both sides know
        Timeout,
        Tls,
        Refused,   // the connection was refused
        NotFound,  // the host name does not resolve
        Reply,     // the server answered a command with an error (see `reply`)
        Cancelled,
        Other
    };
    Kind kind = Kind::Other;
    long reply = 0;    // the server's last reply code, 0 when none
    std::string text;  // the server's reply line(s) for Reply and LoginRejected, else curl's text
};

struct SmtpOptions {
    std::chrono::milliseconds total{120'000};  // the whole operation
    std::chrono::milliseconds step{30'000};    // connecting, and each exchange
    AddressPolicy policy;                      // when set, every connection is checked (see http_client.h)
    CancelPtr cancel;
};

// Sends `data` (a whole message, CRLF lines) from `from` to `recipients`.
std::expected<void, SmtpError> smtp_send(const SmtpServer& server, const SmtpLogin& login, std::string_view from,
                                         const std::vector<std::string>& recipients, std::string_view data,
                                         const SmtpOptions& options);

// Connects, negotiates TLS, logs in, sends NOOP and quits; a NOOP answered
// with anything but 2xx is Kind::Reply. With a password or a token the
// login must happen: a server that offers no AUTH (a submission port that
// offers it only after STARTTLS, spoken to without it) is
// Kind::NoAuthMechanism.
std::expected<void, SmtpError> smtp_check(const SmtpServer& server, const SmtpLogin& login, const SmtpOptions& options);

}  // namespace kelo::net
